/* Added to the default link script (INSERT): the delay-import tables that
   tools/delay_lib.py moves out of the import sections, kept whole in a
   section of their own. Each table (names, slots) is an array made of one
   piece per function that nothing but its place ties to the other table's
   piece, so a link that drops what nothing refers to (--gc-sections) would
   drop names, keep their slots and leave the two tables out of step.
   The programs linked in two passes (tools/link_twice.py) keep them the
   same way inside .data, without this script. */
SECTIONS
{
  .didat BLOCK(__section_alignment__) :
  {
    KEEP (*(SORT(.data$zmdl_*)))
  }
}
INSERT AFTER .data;
