// A scratch folder that can stand in as the current folder, to show that
// relative paths are not taken from it.
#pragma once
#include <windows.h>

#include <string>

#include "../include/util/scratch_folder.h"

class CurrentFolder : public ScratchFolder {
protected:
    void TearDown() override {
        if (!old_.empty()) SetCurrentDirectoryW(old_.c_str());
        ScratchFolder::TearDown();
    }
    void StandIn() {
        wchar_t current[MAX_PATH] = {};
        GetCurrentDirectoryW(MAX_PATH, current);
        old_ = current;
        ASSERT_TRUE(SetCurrentDirectoryW(base_.c_str()));
    }
    std::wstring old_;
};
