// A TMD file's picture on its own, without the report: the same cells the
// inspector draws, for a program that shows many models (kesparo-extract's
// gallery). The file is walked as the converter walks it; the object it
// stops at gets the stop cell, drawn from the packets' own lengths where
// they make sense. Memory stays bounded as the inspector's picture does:
// one object's points and faces at a time.
#ifndef KESPARO_INSPECT_PICTURE_H
#define KESPARO_INSPECT_PICTURE_H

#include <cstdio>
#include <string>

#include "inspect/inspect.h"

namespace kesparo {

// The picture's title after the file name: "kesparo converts N objects",
// or where the converter stops, with which status and why.
std::string verdict_words(const Verdict& verdict, std::uint32_t objectCount);

// Writes the picture of the TMD file to `svg`, which stays open; false when
// a write failed. `tmdName` names the file in the title; the labels name
// each object's LightWave file as lwoPrefix001.lwo and on.
bool write_tmd_picture(std::FILE* tmd, const char* tmdName, const std::string& lwoPrefix, std::FILE* svg,
                       InspectOptions options);

}  // namespace kesparo

#endif
