#include "ipc/ipc_manager.h"

#include <utility>

#include <windows.h>
#include <shlobj.h>

#include <boost/interprocess/ipc/message_queue.hpp>
#include <utility>

#include "ipc/progress_data.h"
#include "ntfile/ntfile.h"
#include "util/access_list.h"
#include "util/cs_mutex.h"
#include "util/file.h"
#include "util/folder.h"
#include "util/path.h"
#include "util/string_conv.h"
#include "util/trace.h"
#include "ipc/seams.h"

namespace bip = boost::interprocess;

namespace detail {

queue_folder prepare_queue_folder(const std::wstring& common_app_data, bool make_new) {
    queue_folder folder;
    if (common_app_data.empty()) return folder;
    const std::wstring shared = util::path_combine(common_app_data, util::kSharedFolderName);
    const std::wstring dir = util::path_combine(shared, L"IPC");
    if (util::ansi_to_wide(util::wide_to_ansi(dir)) != dir) return folder;
    if (!make_new) {
        util::ferror err;
        util::file_handle parent = util::hold_folder(shared, err);
        util::file_handle ipc = parent ? util::hold_in_folder(parent.get(), L"IPC", err) : util::file_handle();
        if (ipc) {
            folder.held.push_back(std::move(parent));
            folder.held.push_back(std::move(ipc));
            folder.path = dir;
            return folder;
        }
    }
    // Made by the elevated run, which alone may change it, and kept from one
    // start to the next once it is the run's own (with the queues the
    // product's processes, unelevated, make and use there); made new with
    // the administrators' list alone, opened to users once the queue the run
    // reserves is made (open_to_users).
    util::admin_data_folder made = util::prepare_admin_folder(common_app_data, L"IPC", util::folder_users::may_add_files);
    folder.open_to_users = !made.path.empty() && !util::detail::holds_admin_folder_list(made.folder(), util::folder_users::none);
    folder.held = std::move(made.held);
    folder.path = made.path;
    return folder;
}

void open_to_users(queue_folder& folder, util::ferror& err) {
    err.clear();
    if (folder.open_to_users || folder.held.size() != 2) return;
    util::admin_data_folder held;
    held.path = folder.path;
    held.held = std::move(folder.held);
    util::open_admin_folder_to_users(held, err);
    folder.held = std::move(held.held);
    if (!err) folder.open_to_users = true;
}

namespace {

ipc::seams::queue_data_folder_fn g_queueDataFolder = nullptr;
ipc::seams::setup_queue_name_fn g_setupQueueName = nullptr;

// The queue folder of this process, held to its end: the queue files stay
// where they were made, and are removed relative to it.
queue_folder& process_queue_folder(bool own) {
    static util::cs_mutex lock;
    static queue_folder folder;
    static bool made = false;
    util::cs_guard guard(&lock);
    if (made || (!own && !folder.path.empty())) return folder;
    // A folder found is let go first: it is moved aside by its name.
    folder = queue_folder();
    util::ferror err;
    folder = prepare_queue_folder(
        g_queueDataFolder ? g_queueDataFolder() : util::special_folder(CSIDL_COMMON_APPDATA, err), own);
    made = own && !folder.path.empty();
    return folder;
}

}  // namespace
}  // namespace detail

// Boost.Interprocess asks this for the folder of every named object
// (BOOST_INTERPROCESS_SHARED_DIR_FUNC is set for every user of this library).
namespace boost {
namespace interprocess {
namespace ipcdetail {
// Without a sound folder no queue is made or opened: the library's own error
// reaches the caller of the queue operation.
void get_shared_dir(std::string& shared_dir) {
    const ::detail::queue_folder& folder = ::detail::process_queue_folder(false);
    if (folder.path.empty()) throw interprocess_exception("the shared queue folder cannot be used");
    shared_dir = util::wide_to_ansi(folder.path);
}
}  // namespace ipcdetail
}  // namespace interprocess
}  // namespace boost

namespace detail {

namespace {
ipc::seams::queue_fn g_queue_seam = nullptr;

// The entry at name in the held folder as it stands (a link itself), for
// what it is alone: open whoever else holds it.
util::file_handle entry_for_identity(HANDLE folder, const std::wstring& name) {
    util::file_handle entry;
    ntfile::open_entry_in(folder, name, FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, entry);
    return entry;
}
// Removals of what stands at the setup queue's name before it is made.
const int kQueueAttempts = 4;
}  // namespace

class ipc_manager_imp::queue : public bip::message_queue {
public:
    using bip::message_queue::message_queue;
};

ipc_manager_imp::ipc_manager_imp() = default;
ipc_manager_imp::~ipc_manager_imp() = default;

bool ipc_manager_imp::open(const std::string& name, bool create) {
    if (queues.count(name)) return false;
    try {
        std::unique_ptr<queue> q;
        if (create)
            q.reset(new queue(bip::open_or_create, name.c_str(), kQueueCapacity, kQueueMessageSize));
        else
            q.reset(new queue(bip::open_only, name.c_str()));
        queues[name] = std::move(q);
        return true;
    } catch (const bip::interprocess_exception&) {
        return false;
    }
}

void ipc_manager_imp::close(const std::string& name) {
    queues.erase(name);
    restricted.erase(name);
}

bool ipc_manager_imp::send(const std::string& name, std::string bytes) {
    auto it = queues.find(name);
    if (it == queues.end()) return false;
    try {
        // A full queue refuses the message: that is a failed send, not a
        // silent loss.
        return it->second->try_send(bytes.data(), bytes.size(), 0);
    } catch (const bip::interprocess_exception&) {
        return false;
    }
}

unsigned ipc_manager_imp::count(const std::string& name) {
    auto it = queues.find(name);
    if (it == queues.end()) return 0;
    try {
        return static_cast<unsigned>(it->second->get_num_msg());
    } catch (const bip::interprocess_exception&) {
        return 0;
    }
}

void ipc_manager_imp::clear(const std::string& name) {
    auto it = queues.find(name);
    if (it == queues.end()) return;
    unsigned waiting = 0;
    try {
        waiting = static_cast<unsigned>(it->second->get_num_msg());
    } catch (const bip::interprocess_exception&) {
        return;
    }
    std::string buffer(kQueueMessageSize, '\0');
    for (unsigned i = 0; i < waiting; ++i) {
        try {
            bip::message_queue::size_type got = 0;
            unsigned priority = 0;
            it->second->try_receive(&buffer[0], buffer.size(), got, priority);
        } catch (const bip::interprocess_exception&) {
        }
    }
}

bool ipc_manager_imp::receive(const std::string& name, std::string& out) {
    auto it = queues.find(name);
    if (it == queues.end()) return false;
    try {
        std::string buffer(kQueueMessageSize, '\0');
        bip::message_queue::size_type got = 0;
        unsigned priority = 0;
        if (!it->second->try_receive(&buffer[0], buffer.size(), got, priority)) return false;
        // Only what was received: a short message must not decode from
        // whatever lay behind it.
        buffer.resize(got);
        out.swap(buffer);
        return true;
    } catch (const bip::interprocess_exception& e) {
        // A result, as the queue layer's calls return: the lines are given
        // up when they cannot be written.
        util::trace_warning(e.what());
        return false;
    }
}

void ipc_manager_imp::remove(const std::string& name) {
    auto it = queues.find(name);
    if (it == queues.end()) return;
    queues.erase(it);
    restricted.erase(name);
    // Relative to the held folder, the name as it stands: a link there goes
    // itself, never what it points to.
    const queue_folder& folder = process_queue_folder(false);
    util::ferror ignored;
    if (folder.path.empty()) return;
    // No longer the run's own: a file made later at the name never counts
    // as the queue it made.
    const std::wstring wide = util::ansi_to_wide(name);
    const util::file_handle entry = entry_for_identity(folder.held.back().get(), wide);
    if (entry) util::forget_own(folder.held.back().get(), entry.get());
    util::remove_in(folder.held.back().get(), util::removal::entry, wide, ignored);
}

bool ipc_manager_imp::create_restricted(const std::string& name, std::wstring* reason) {
    auto refuse = [reason](const std::wstring& why) {
        util::trace_message("the queue cannot be made private: %s", util::wide_to_utf8(why).c_str());
        if (reason) *reason = why;
        return false;
    };
    // Kept for the process's life once made: emptied for the next run, never
    // removed, so that its name is never free for another to take.
    if (queues.count(name) && restricted.count(name)) {
        clear(name);
        return true;
    }
    queues.erase(name);
    restricted.erase(name);
    // Made by this process, or the run's own from an earlier start.
    queue_folder& folder = process_queue_folder(true);
    if (folder.path.empty()) {
        util::ferror err;
        const std::wstring common =
            g_queueDataFolder ? g_queueDataFolder() : util::special_folder(CSIDL_COMMON_APPDATA, err);
        return refuse(L"the shared queue folder " +
                      util::path_combine(common, util::kSharedFolderName, L"IPC") + L" cannot be used");
    }
    const HANDLE ipc = folder.held.back().get();
    const std::wstring wide = util::ansi_to_wide(name), at = util::path_combine(folder.path, wide);
    // The queue an earlier start made there, the run's own by its identity:
    // opened again and emptied.
    {
        const util::file_handle found = entry_for_identity(ipc, wide);
        if (found && util::is_own(ipc, found.get()) &&
            !util::check_sole_file(found.get(), util::kind_of(util::detail::handle_attributes(found.get())))) {
            try {
                std::unique_ptr<queue> q(new queue(bip::open_only, name.c_str()));
                queues[name] = std::move(q);
                restricted.insert(name);
                clear(name);
                return true;
            } catch (const bip::interprocess_exception&) {
                // Not a queue after all: made anew below.
            }
        }
    }
    // Protected list: nothing inherited reaches the queue. The library makes
    // the file by its path, but only new (a name taken fails), in the folder
    // this process holds. Whatever stands at the name is removed relative to
    // the held folder first; once users may make files there, a user's file
    // may take the name again before the queue is made: that is tried a few
    // times more, then there is no queue. A file whose deletion is still
    // pending because it is held open makes the creation fail too.
    // Administrators and SYSTEM, all access, on the queue alone.
    DWORD code = 0;
    const util::local_ptr<void> sd = util::admins_only_descriptor(GENERIC_ALL, 0, code);
    if (!sd) return refuse(util::system_error_text(code));
    SECURITY_ATTRIBUTES sa = {sizeof sa, sd.get(), FALSE};
    std::wstring failure;
    for (int attempt = 0; attempt < kQueueAttempts; ++attempt) {
        util::ferror err;
        util::remove_in(ipc, util::removal::entry, wide, err);
        if (err) {
            failure = util::system_error_text(static_cast<DWORD>(err.code()));
            break;
        }
        if (g_queue_seam) g_queue_seam(folder.path);
        try {
            bip::permissions perm(&sa);
            std::unique_ptr<queue> q(
                new queue(bip::create_only, name.c_str(), kQueueCapacity, kQueueMessageSize, perm));
            queues[name] = std::move(q);
            failure.clear();
            break;
        } catch (const bip::interprocess_exception& e) {
            failure = util::ansi_to_wide(e.what());
            if (failure.empty()) failure = L"the queue cannot be created";
        }
    }
    // Where another's object holds the name, the reason names it.
    if (!failure.empty()) return refuse(L"the queue " + at + L" cannot be made: " + failure);
    restricted.insert(name);
    // Recorded as the run's own, so that the next start finds it again;
    // only then may users make queues of their own beside it.
    const util::file_handle made = entry_for_identity(ipc, wide);
    if (made) util::record_own(ipc, made.get());
    util::ferror err;
    open_to_users(folder, err);
    return true;
}

namespace {
ipc_manager_imp* const g_manager = new ipc_manager_imp;
}  // namespace

ipc_manager_imp& ipc_manager() { return *g_manager; }

}  // namespace detail

ipc::seams::queue_fn ipc::seams::set_queue(queue_fn fn) { return std::exchange(detail::g_queue_seam, fn); }

ipc::seams::queue_data_folder_fn ipc::seams::set_queue_data_folder(queue_data_folder_fn fn) {
    return std::exchange(detail::g_queueDataFolder, fn);
}

ipc::seams::setup_queue_name_fn ipc::seams::set_setup_queue_name(setup_queue_name_fn fn) {
    return std::exchange(detail::g_setupQueueName, fn);
}

std::string GetSetupQueueName() {
    return detail::g_setupQueueName ? detail::g_setupQueueName() : "Setup_{7C1E5B2A-93D4-4F6E-A8B1-2D0C9E4F7A36}";
}

namespace {
std::string queue_name(const char* name) {
    return name ? std::string(name) : std::string("ipc_default_guid_{3F8A1D6C-52E9-4B07-9C4D-E1A6B03F8D25}");
}
}  // namespace

extern "C" {

bool ipc_open_queue(const char* name, unsigned char create) {
    return detail::ipc_manager().open(queue_name(name), create != 0);
}

void ipc_close_queue(const char* name) { detail::ipc_manager().close(queue_name(name)); }

bool ipc_send_bytes(const char* name, const void* data, int length) {
    if (length < 0 || (length > 0 && !data)) return false;
    return detail::ipc_manager().send(queue_name(name),
                                      std::string(static_cast<const char*>(data), length));
}

bool ipc_send_progress(const char* name, int type, const char* text, int value) {
    progress_data record;
    record.type = type;
    record.value = value;
    record.text = text ? text : "";
    return detail::ipc_manager().send(queue_name(name), detail::encode_progress_data(record));
}
}
