// The viewer's ways of opening a cloud: a local file, a URL, or a file of
// the cloud account. Each closes the open cloud first, reports a failed load
// in a message box, fills the "File Info" fields and fits the view.
#include "app/Viewer.h"
#include "core/CloudNames.h"
#include "core/Utf8.h"

namespace viewer {

void Viewer::closeOpenCloud()
{
    // -1 means no cloud is open; resetting the id keeps later calls from using a closed id.
    if (cloudId_ != -1) engine_.closePointCloud(cloudId_);
    cloudId_ = -1;
}

void Viewer::showOpenError(int id)
{
    // Only a negative id counts as a failed load; zero and above are valid ids.
    if (id < 0) messages_.post({Message::Kind::Warning, "Error", kOpenErrorText});
}

void Viewer::showPointCount()
{
    // With no cloud open, the count shows as zero.
    fields_.pointCount = formatPointCount(cloudId_ < 0 ? 0 : engine_.getPointCount(cloudId_));
}

void Viewer::loadQrnFile(const std::string& path)
{
    cloudId_ = engine_.loadPointCloudFile(widen(path));
    // Properties are applied right after loading so the new cloud draws with the current settings;
    // this also sets cameraChanged_.
    applyRenderProperties();
    showOpenError(cloudId_);
    showPointCount();
}

void Viewer::openLocalFile(const std::string& path)
{
    if (path.empty()) return;
    closeOpenCloud();
    if (isQrnPath(path)) {
        loadQrnFile(path);
    } else if (converter_ && isConvertiblePath(path)) {
        if (!converter_->start(path))
            messages_.post({Message::Kind::Warning, "Warning", "Another point cloud is still being converted."});
        pollConversion();
    }
    // The name is shown and the view reset even when no cloud was opened.
    fields_.fileName = fileNameOf(path);
    resetView();
}

void Viewer::pollConversion()
{
    if (!converter_) return;
    conversion_ = converter_->status();
    // Both Done and Failed are acknowledged once handled. Done replaces any open cloud with the
    // converted QRN file, but the cloud is named after the source file.
    if (conversion_.state == Conversion::State::Done) {
        converter_->acknowledge();
        closeOpenCloud();
        loadQrnFile(conversion_.output);
        fields_.fileName = fileNameOf(conversion_.source);
        resetView();
    } else if (conversion_.state == Conversion::State::Failed) {
        converter_->acknowledge();
        messages_.post({Message::Kind::Warning, "Error",
                        "Can not convert " + fileNameOf(conversion_.source) + ":\n" + conversion_.message});
    }
}

void Viewer::openNetworkStream()
{
    const std::string url = fields_.url;
    if (url.empty()) return;
    closeOpenCloud();
    cloudId_ = engine_.loadPointCloudURL(widen(url));
    showOpenError(cloudId_);
    fields_.fileName = urlDisplayName(url);
    showPointCount();
    applyRenderProperties();
    resetView();
}

void Viewer::commitUserName(const std::string& value)
{
    fields_.userName = value;
    credentialsChanged_ = true;
}

void Viewer::commitPassword(const std::string& value)
{
    password_ = value;
    // The visible field is masked; the real password is kept only in password_.
    fields_.password = "********";
    credentialsChanged_ = true;
}

void Viewer::refreshCloudFiles()
{
    // Login is attempted only after the user name or password changed. The flag stays set unless
    // login succeeds, so a later call tries again.
    if (!credentialsChanged_) return;
    const int result = engine_.loginCirrupa(widen(fields_.userName), widen(password_), 5);
    fields_.cloudFiles.clear();
    fields_.cloudChecked.clear();
    // 0 lists the account's files, all unchecked; -1 and 1 post the warnings below; any other
    // result only leaves the list empty.
    if (result == 0) {
        credentialsChanged_ = false;
        fields_.cloudFiles = listedFileNames(narrow(engine_.listCirrupaFiles()));
        fields_.cloudChecked.assign(fields_.cloudFiles.size(), false);
    } else if (result == -1) {
        messages_.post({Message::Kind::Warning, "Warning", "No Network Connection"});
    } else if (result == 1) {
        messages_.post({Message::Kind::Warning, "Warning", "Username/Password incorrect"});
    }
}

void Viewer::openCloudFile(size_t index, bool checked)
{
    if (index >= fields_.cloudFiles.size()) return;
    closeOpenCloud();
    // Unchecking a file just closes the open cloud. Checking one unchecks all the others, so at
    // most one file is checked.
    fields_.cloudChecked[index] = checked;
    if (!checked) return;
    for (size_t i = 0; i < fields_.cloudChecked.size(); ++i) fields_.cloudChecked[i] = i == index;
    const std::string& name = fields_.cloudFiles[index];
    cloudId_ = engine_.loadPointCloudURL(widen(name));
    showOpenError(cloudId_);
    fields_.fileName = name;
    showPointCount();
    applyRenderProperties();
    resetView();
}

} // namespace viewer
