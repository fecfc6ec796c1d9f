// SVGFILE is written as the converter writes its object files: under a
// temporary name in its folder, renamed onto SVGFILE once complete, so that
// an old picture stays whole until the new one is, a link at the name is
// replaced and never written through, and the TMD file is never written.
#include "driver/driver.h"
#include "inspect/inspect.h"

namespace kesparo {

PictureFile begin_picture(const char* svgName, FileIdentity tmdFile) {
    PictureFile picture{};
    picture.folder = open_output_folder(svgName);
    if (!picture.folder.open) {
        picture.status = print_failure(InspectMessage::cannotCreate, svgName);
        return picture;
    }
    // Only a plain file or a link is replaced: a FIFO would hold the run, a
    // folder cannot be, and a device is no picture's place.
    FileFacts old = folder_facts(picture.folder, svgName + base_name_at(svgName), false);
    picture.file = old.exists && !old.regular && !old.link ? SafeFile{.fault = WriteFault::cannotCreate, .stream = nullptr, .partialName = {}, .old = old, .inTheWay = {}}
                                                          : begin_safe_file(picture.folder, svgName, tmdFile);
    if (picture.file.fault == WriteFault::isInput) {
        picture.status = print_failure(InspectMessage::pictureIsInput, svgName);
    } else if (picture.file.fault != WriteFault::none) {
        picture.status = print_failure(InspectMessage::cannotCreate, svgName);
    }
    if (picture.status != statusDone) {
        close_folder(picture.folder);
    }
    return picture;
}

int end_picture(PictureFile& picture, const char* svgName, bool written) {
    WriteResult result = end_safe_file(picture.folder, picture.file, svgName, written);
    close_folder(picture.folder);
    const char* left = result.leftBehind.c_str();
    const bool leftBehind = !result.leftBehind.empty();
    switch (result.fault) {
    case WriteFault::cannotCreate:
        if (!result.inTheWay.empty()) {
            return print_failure(InspectMessage::cannotCreateInTheWay, svgName, result.inTheWay.c_str());
        }
        return leftBehind ? print_failure(InspectMessage::cannotCreateLeft, svgName, left)
                          : print_failure(InspectMessage::cannotCreate, svgName);
    case WriteFault::writeFailed:
        return leftBehind ? print_failure(InspectMessage::writeFailedLeft, svgName, left)
                          : print_failure(InspectMessage::writeFailed, svgName);
    case WriteFault::isInput: return print_failure(InspectMessage::pictureIsInput, svgName);
    case WriteFault::none: break;
    }
    return statusDone;
}

}  // namespace kesparo
