// Named message queues shared with the setup program, in the machine's IPC
// folder, and the flat entries a sending program uses.
#pragma once
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/unique_handle.h"

namespace boost {
namespace interprocess {
template <class VoidPointer>
class message_queue_t;
}
}  // namespace boost

namespace detail {

constexpr unsigned kQueueCapacity = 1024;
constexpr unsigned kQueueMessageSize = 1024;

class ipc_manager_imp {
public:
    ipc_manager_imp();
    ~ipc_manager_imp();
    ipc_manager_imp(const ipc_manager_imp&) = delete;
    ipc_manager_imp& operator=(const ipc_manager_imp&) = delete;

    // False when the name is already open here or the queue cannot be opened.
    bool open(const std::string& name, bool create);
    void close(const std::string& name);
    // False when the name is not open, the message is too long, or the queue
    // is full (the message is then not in the queue).
    bool send(const std::string& name, std::string bytes);
    unsigned count(const std::string& name);
    void clear(const std::string& name);
    // out becomes exactly the bytes of one message.
    bool receive(const std::string& name, std::string& out);
    void remove(const std::string& name);
    // A queue whose records an elevated program acts on, with an access list
    // that lets only Administrators and SYSTEM in, in the IPC folder this
    // process holds as its own (prepare_queue_folder). Kept open once made
    // and never removed by this call, so that its name stays taken: a second
    // call empties it. A queue the run made there at an earlier start (its
    // identity recorded, util::is_own) is opened again and emptied. Else
    // whatever stands at the name is deleted relative to the held folder
    // (never through a link) and the queue is made new, recorded, and only
    // then is the folder opened to users for queues of their own. False,
    // with the reason (naming the folder or the queue's file), when the
    // folder cannot be had, the old file cannot be deleted (held open) or the
    // new one cannot be made; the name is then not open.
    bool create_restricted(const std::string& name, std::wstring* reason = nullptr);

private:
    class queue;
    std::map<std::string, std::unique_ptr<queue>> queues;
    // The open names create_restricted made or found as the run's own.
    std::set<std::string> restricted;
};

// The process-wide manager, made before the entry function runs and kept to
// the end of the process.
ipc_manager_imp& ipc_manager();

// The folder of every named queue, common_app_data\KavroZM\IPC. make_new:
// the administrators' own (util::prepare_admin_folder): the run's own from an
// earlier start is kept, with every queue in it; anything else at the name
// goes aside and the folder is made new with the administrators' list
// alone; open_to_users then lets users make queues of their own there, once
// the queue the run reserves is made. Otherwise a plain folder found there
// (held relative to a plain KavroZM, a link refused) is used as it stands,
// for a process that only opens queues made by another, and one is made new
// only when none is found. A process's queue operations use one found this
// way until create_restricted needs one of the run's own: that one is had
// then and serves to the end of the process. path is empty when
// common_app_data is (a failed folder query), when no folder can be made or
// held (a user's object at the name that cannot be moved), or when the path
// has no ANSI form (the queue library takes narrow text). held keeps both
// folders from being moved or replaced while it lives.
struct queue_folder {
    std::wstring path;
    std::vector<util::file_handle> held;
    bool open_to_users = false;  // the folder's list lets users add queues
};
queue_folder prepare_queue_folder(const std::wstring& common_app_data, bool make_new = true);
// Gives the held folder of make_new the list that lets users make queues
// of their own there (util::open_admin_folder_to_users); nothing when it
// has it already.
void open_to_users(queue_folder& folder, util::ferror& err);

}  // namespace detail

std::string GetSetupQueueName();

extern "C" {
bool ipc_open_queue(const char* name, unsigned char create);
void ipc_close_queue(const char* name);
bool ipc_send_bytes(const char* name, const void* data, int length);
bool ipc_send_progress(const char* name, int type, const char* text, int value);
}
