// The finish on the main window's side: the final page, the channel data,
// the download folder's removal, the step after finishing on the event loop,
// and the product's start from the final page.
#include "installer.h"

#include "download_folder.h"
#include "finish.h"
#include "installer_steps.h"
#include "pedata/channel_data.h"
#include "ui/translator.h"
#include "util/trace.h"

using zminst::steps::RunTaskWork;

void CInstaller::Finish() {
    // The page first: a switch that runs short of memory leaves the run
    // running, and the next tick judges the setup's end again.
    SetState(StateOfFinish(m_state.load()), true);
    m_run.finish();
    // Owed from here on: paid by the step after finishing, or else by the
    // shutdown.
    m_run.grant_owed();
    UpdateCloseButton();
    DropSetupQueue();
    // Installed there: the folder is the product's now.
    m_installFolder.reset();
    ::KillTimer(m_hWnd, kProgressTimerId);
    m_uxCheck.SetCheck(1);
    bool hasChannelData = false;
    try {
        hasChannelData = HasChannelData();
        if (hasChannelData)
            ExportChannelData();
    } catch (const std::exception& e) {
        util::trace_message("the channel data could not be saved: %s", e.what());
    }
    // The downloader's hold on the folder would keep it; its worker has
    // ended with the download.
    http_download_set_folder_handle(m_download, INVALID_HANDLE_VALUE, m_downloadFolder.path.c_str());
    zminst::RemoveDownloadFolder(m_downloadFolder);
    m_eventLoop.post([this, hasChannelData] { AfterFinishTask(hasChannelData); });
}

void CInstaller::AfterFinishTask(bool hasChannelData) {
    // A failure ends this step, not the loop; the shutdown still owes the
    // shared folder its access list then.
    if (RunTaskWork("the step after finishing", [&] {
            zminst::AfterFinish(Ui::Tr(zminst::kThanksAddressText), hasChannelData,
                                Ui::CTranslator::Instance().GetLanguage());
        }))
        m_run.grant_paid();
}

void CInstaller::LaunchProduct() {
    // The folder that passed the checks and went to the setup, not whatever
    // the field holds now.
    zminst::StartProduct(SetupFolder());
    Close(1);
}
