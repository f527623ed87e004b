// The setup program as it is started: a copy of the checked file, made
// through the handle that was checked, in a private folder of the elevated
// run's own, checked again through its own handle and held until the run
// ends. Neither the download folder (which the user can write, re-point and
// fill with DLLs) nor its name is used after the first check.
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <utility>

#include "util/authenticode.h"
#include "util/private_folder.h"

namespace zminst {

class setup_copy {
public:
    // Copies the bytes of source (a file that passed the check, read through
    // its handle) into a new private folder under the same file name, in
    // chunks, then checks the copy against expected_publisher. Null with an
    // English reason in failure when anything of it fails.
    static std::shared_ptr<setup_copy> make(const util::verified_file& source,
                                            const std::wstring& expected_publisher, std::wstring& failure);

    // The copy's full path.
    const std::wstring& path() const { return file_.path(); }

    // Starts the copy hidden, from its own folder, with the given
    // parameters, and with TEMP and TMP naming that folder, so that what the
    // setup unpacks is the run's own and goes with the copy; see
    // util::start_hidden.
    bool start(const std::wstring& parameters, HANDLE* process) const;

    // What make builds.
    setup_copy(util::private_folder&& folder, util::verified_file&& file)
        : folder_(std::move(folder)), file_(std::move(file)) {}

private:
    // Declared first, destroyed last: the copy's hold is released before
    // its folder is removed.
    util::private_folder folder_;
    util::verified_file file_;
};

}  // namespace zminst
