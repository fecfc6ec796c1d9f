// The files a run writes: each model's copy, taken from its scratch copy
// under a temporary name in the output folder and renamed, and with --lwo
// its LightWave files, converted by kesparo's own code into the same
// folder, and with --gltf its glTF binary file. All go through the folder
// opened once for the run.

#include "extract/output/output.h"
#include "gltf/gltf.h"
#include "lwob/lwob.h"

namespace kesparo {

namespace {

bool copy_stream(std::FILE* from, std::FILE* to) {
    std::uint8_t buffer[64 * 1024];
    std::rewind(from);
    for (;;) {
        std::size_t got = std::fread(buffer, 1, sizeof buffer, from);
        if (got == 0) {
            break;
        }
        if (std::fwrite(buffer, 1, got, to) != got) {
            return false;
        }
    }
    return std::ferror(from) == 0 && std::fflush(to) == 0 && std::ferror(to) == 0;
}

// kesparo's statuses that the file system decides, not the model's bytes:
// with them the run cannot go on writing.
bool file_system_status(int status) {
    return status == statusStagingFailed || status == statusCreateFailed || status == statusWriteFailed ||
           status == statusSameAsInput || status == statusDeleteFailed || status == statusOpenFailed;
}

}  // namespace

WriteResult write_model(const Folder& folder, const std::string& outDir, std::FILE* scratch, const std::string& name,
                        FileIdentity protect) {
    std::string shown = outDir + "/" + name;
    SafeFile file = begin_safe_file(folder, shown.c_str(), protect);
    if (file.fault != WriteFault::none) {
        // Nothing was made, so nothing is left behind.
        return WriteResult{file.fault, {}, {}};
    }
    return end_safe_file(folder, file, shown.c_str(), copy_stream(scratch, file.stream));
}

WriteResult write_gltf_model(const Folder& folder, const std::string& outDir, std::FILE* scratch, ModelReport& report,
                             double scale, FileIdentity protect, const VideoMemory* textures) {
    const std::string shown = outDir + "/" + report.name.stem + ".glb";
    SafeFile file = begin_safe_file(folder, shown.c_str(), protect);
    if (file.fault != WriteFault::none) {
        return WriteResult{file.fault, {}, {}};
    }
    const GltfFault fault = write_gltf(scratch, GltfOptions{.modelName = report.name.stem, .scale = scale, .textures = textures}, file.stream);
    WriteResult result = end_safe_file(folder, file, shown.c_str(), fault == GltfFault::none);
    // A model the format cannot hold is said in its lines; its removed
    // temporary file is no fault.
    report.gltfTooLarge = fault == GltfFault::notTmd || fault == GltfFault::tooManyObjects || fault == GltfFault::tooLarge;
    if (report.gltfTooLarge && result.leftBehind.empty()) {
        result.fault = WriteFault::none;
    }
    report.gltfWritten = fault == GltfFault::none && result.fault == WriteFault::none;
    return result;
}

bool convert_model(const Folder& folder, std::FILE* scratch, ModelReport& report) {
    const std::string prefix = report.name.stem + "_";
    report.converted = true;
    report.convertedStatus = convert_into_folder(scratch, report.name.name.c_str(), folder, prefix.c_str());
    return !file_system_status(report.convertedStatus);
}

}  // namespace kesparo
