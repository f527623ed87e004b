// The setup link's seams, for tests. A setter installs its function and
// returns the one it replaces; null puts the real step back (or calls
// nothing).
#pragma once
#include <string>

namespace ipc {
namespace seams {

// Called by create_restricted with the queue folder's path after what stood
// at the name was removed, right before the queue is made: where another
// user's file would strike.
using queue_fn = void (*)(const std::wstring& folder);
queue_fn set_queue(queue_fn fn);

// For tests whose runs go side by side, each process with queues of its own:
// the folder that stands for the common application-data folder here (set
// before the first queue operation), and the setup queue's name.
using queue_data_folder_fn = std::wstring (*)();
queue_data_folder_fn set_queue_data_folder(queue_data_folder_fn fn);
using setup_queue_name_fn = std::string (*)();
setup_queue_name_fn set_setup_queue_name(setup_queue_name_fn fn);

}  // namespace seams
}  // namespace ipc
