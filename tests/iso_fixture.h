// A small ISO 9660 image built by hand, for the extractor's tests: the
// primary volume descriptor at sector 16, its root directory at sector 18
// holding the records a test gives, and the test's sectors from 19 on.
#ifndef KESPARO_TESTS_ISO_FIXTURE_H
#define KESPARO_TESTS_ISO_FIXTURE_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace fixture {

inline Bytes directory_record(std::uint32_t extent, std::uint32_t size, bool folder, const std::string& name) {
    Bytes r(33, 0);
    r[0] = static_cast<std::uint8_t>(33 + name.size() + (name.size() % 2 == 0 ? 1 : 0) + 14);  // XA data after the name
    for (int i = 0; i < 4; ++i) {
        r[2 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(extent >> (8 * i));
        r[10 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    r[25] = folder ? 0x02 : 0x00;
    r[32] = static_cast<std::uint8_t>(name.size());
    put_text(r, name.c_str());
    r.resize(r[0], 0x58);  // 'X' for the XA bytes
    return r;
}

inline Bytes hand_iso(const std::vector<Bytes>& rootRecords, const std::vector<Bytes>& moreSectors) {
    Bytes iso(16 * 2048, 0);
    Bytes pvd(2048, 0);
    pvd[0] = 1;
    std::copy_n("CD001", 5, pvd.begin() + 1);
    pvd[6] = 1;
    std::string volume = "EVIL\x01" "DISC";
    volume.resize(32, ' ');
    std::copy(volume.begin(), volume.end(), pvd.begin() + 40);
    Bytes root = directory_record(18, 2048, true, std::string(1, '\0'));
    std::copy(root.begin(), root.end(), pvd.begin() + 156);
    iso.insert(iso.end(), pvd.begin(), pvd.end());
    Bytes terminator(2048, 0);
    terminator[0] = 255;
    std::copy_n("CD001", 5, terminator.begin() + 1);
    iso.insert(iso.end(), terminator.begin(), terminator.end());
    Bytes directory;
    for (const Bytes& record : rootRecords) {
        directory.insert(directory.end(), record.begin(), record.end());
    }
    directory.resize(2048, 0);
    iso.insert(iso.end(), directory.begin(), directory.end());
    for (Bytes sector : moreSectors) {
        sector.resize(2048, 0);
        iso.insert(iso.end(), sector.begin(), sector.end());
    }
    return iso;
}

}  // namespace fixture

#endif
