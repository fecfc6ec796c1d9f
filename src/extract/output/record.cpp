// One record per model: what the run found, named, wrote and converted,
// which the report, the JSON and the gallery all show.
#include "extract/output/output.h"

#include <algorithm>

namespace kesparo {

namespace {

// The files written for a model: its file, the LightWave files kesparo
// wrote of it (every object before the one it stops at), its glTF file,
// its picture and its 3D view.
std::vector<std::string> written_files(const ExtractOptions& options, bool writing, const ModelReport& report) {
    std::vector<std::string> files;
    if (!writing) {
        return files;
    }
    files.push_back(report.name.name);
    // kesparo writes every object before the one it stops at; where the
    // file system stopped it instead, which files it wrote is not known.
    const Verdict& v = report.verdict;
    if (report.converted && (report.convertedStatus == v.status || report.convertedStatus == statusDeleteFailed)) {
        const std::uint32_t objects = v.status == statusDone ? report.model.objects : v.objectNumber > 0 ? v.objectNumber - 1 : 0;
        for (std::uint32_t k = 1; k <= objects; ++k) {
            files.push_back(output_name(report.name.stem + "_", k));
        }
    }
    if (report.gltfWritten) {
        files.push_back(report.name.stem + ".glb");
    }
    if (options.gallery) {
        files.push_back(report.name.stem + ".svg");
    }
    if (options.gallery && options.views && report.gltfWritten) {
        files.push_back(report.name.stem + ".html");
    }
    return files;
}

}  // namespace

FilePlace file_place(const ModelRecord& r) {
    if (r.inFile) {
        return FilePlace::inFile;
    }
    if (!r.sectored) {
        return FilePlace::unsectored;
    }
    if (r.systemArea) {
        return FilePlace::systemArea;
    }
    return r.fileSystem ? FilePlace::outsideFiles : FilePlace::noFileSystem;
}

ModelRecord model_record(const ExtractOptions& options, bool writing, const std::string& input, const ModelReport& report,
                         const Verdict& own) {
    ModelRecord r{};
    const Place& place = report.place;
    r.name = report.name.name;
    r.wantedName = report.name.wanted;
    r.shortened = report.name.shortened;
    r.input = input;
    r.rawOffset = place.rawOffset;
    r.sectored = place.sectored;
    r.sector = place.sector;
    r.fileSystem = report.fileSystemFound;
    r.inFile = place.file != nullptr;
    r.path = place.file != nullptr ? place.path : "";
    r.fileOffset = place.fileOffset;
    r.systemArea = report.fileSystemFound && place.systemArea;
    r.bytes = report.model.end - report.model.start;
    r.objects = report.model.objects;
    r.points = report.model.points;
    r.packets = report.model.packets;
    r.memoryAddresses = report.model.mapped;
    r.tableAddress = report.model.tableAddress;
    r.verdict = own;
    r.convertible = options.convertible;
    r.copyVerdict = report.verdict;
    r.copyBytes = report.writtenBytes;
    r.lwo = report.converted;
    r.lwoStatus = report.convertedStatus;
    r.gltfTooLarge = report.gltfTooLarge;
    r.written = written_files(options, writing, report);
    r.contentHash = report.contentHash;
    return r;
}

TimRecord tim_record(bool writing, const std::string& input, const ModelName& name, const Place& place,
                     bool fileSystemFound, const Tim& tim, std::uint64_t hash) {
    TimRecord r{};
    ModelRecord& w = r.where;
    w.name = name.name;
    w.wantedName = name.wanted;
    w.shortened = name.shortened;
    w.input = input;
    w.rawOffset = place.rawOffset;
    w.sectored = place.sectored;
    w.sector = place.sector;
    w.fileSystem = fileSystemFound;
    w.inFile = place.file != nullptr;
    w.path = place.file != nullptr ? place.path : "";
    w.fileOffset = place.fileOffset;
    w.systemArea = fileSystemFound && place.systemArea;
    w.bytes = tim.end - tim.start;
    w.contentHash = hash;
    if (writing) {
        // The picture is written with the TIM, and is its gallery card's too.
        const std::string stem = name.name.substr(0, name.name.size() - 4);
        w.written = {name.name, stem + ".png"};
    }
    const std::uint32_t mode = tim_mode(tim.flags);
    r.bits = tim_bits(mode);
    r.width = tim_pixel_width(mode, tim.image.width);
    r.height = tim.image.height;
    r.vramX = tim.image.x;
    r.vramY = tim.image.y;
    r.hasClut = tim.hasClut;
    r.clutX = tim.hasClut ? tim.clut.x : 0;
    r.clutY = tim.hasClut ? tim.clut.y : 0;
    return r;
}

void count_model(ListingTotals& totals, const ModelRecord& record) {
    ++totals.models;
    ++totals.byStatus[record.verdict.status];
    totals.copies += record.convertible ? 1 : 0;
    totals.copiesConverting += record.convertible && record.copyVerdict.status == statusDone ? 1 : 0;
    totals.inFiles += record.inFile ? 1 : 0;
    totals.withoutFileSystem += record.fileSystem ? 0 : 1;
    totals.anySystemArea = totals.anySystemArea || (record.sectored && record.systemArea && !record.inFile);
}

}  // namespace kesparo
