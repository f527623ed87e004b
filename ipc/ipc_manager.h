// Named message queues shared with the setup program, in the machine's IPC
// folder, and the flat entries a sending program uses.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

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
    // Deletes what stands at the queue's name in the IPC folder this process
    // made (prepare_queue_folder, made new on first use), relative to that
    // held folder and never through a link, and makes the queue anew, empty,
    // with an access list that lets only Administrators and SYSTEM in: for a
    // queue whose records an elevated program acts on. False, with the
    // reason, when the folder cannot be made, the old file cannot be deleted
    // (held open) or the new one cannot be made; the name is then not open.
    bool create_restricted(const std::string& name, std::wstring* reason = nullptr);

private:
    class queue;
    std::map<std::string, std::unique_ptr<queue>> queues;
};

// The process-wide manager, made before the entry function runs and kept to
// the end of the process.
ipc_manager_imp& ipc_manager();

// The folder of every named queue, common_app_data\KavroZM\IPC. make_new:
// made new by this call, the administrators' own from its making
// (util::prepare_admin_folder: whatever stood at the name goes aside).
// Otherwise a plain folder found there (held relative to a plain KavroZM, a
// link refused) is used as it stands, for a process that only opens queues
// made by another, and one is made new only when none is found. A process's
// queue operations use one found this way until create_restricted needs one
// this process made: that one is made then and serves to the end of the
// process. path is empty when
// common_app_data is (a failed folder query), when no folder can be made or
// held, or when the path has no ANSI form (the queue library takes narrow
// text). held keeps both folders from being moved or replaced while it
// lives.
struct queue_folder {
    std::wstring path;
    std::vector<util::file_handle> held;
};
queue_folder prepare_queue_folder(const std::wstring& common_app_data, bool make_new = true);

}  // namespace detail

std::string GetSetupQueueName();

extern "C" {
bool ipc_open_queue(const char* name, unsigned char create);
void ipc_close_queue(const char* name);
bool ipc_send_bytes(const char* name, const void* data, int length);
bool ipc_send_progress(const char* name, int type, const char* text, int value);
}
