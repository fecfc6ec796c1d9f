// A small reader of .glb files for the tests: the header and both chunks
// checked as glTF 2.0 lays them out, the JSON chunk parsed, and the values
// of an accessor read back from the binary chunk.
#ifndef KESPARO_TESTS_GLB_READER_H
#define KESPARO_TESTS_GLB_READER_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace fixture {

struct Json {
    enum Kind { null, boolean, number, string, array, object } kind = null;
    bool truth = false;
    double value = 0;
    std::string text;
    std::vector<Json> items;         // an array's, or an object's values
    std::vector<std::string> keys;   // an object's keys, beside its values
};

// The member of an object, or a null value when it has none.
const Json& member(const Json& json, const char* key);
bool has(const Json& json, const char* key);
// An array's item as an unsigned number.
std::size_t index_of(const Json& json);

struct Glb {
    std::string fault;  // empty when the file is laid out as a .glb
    Json json;
    Bytes binary;
};

Glb read_glb(const Bytes& bytes);
// Every element of an accessor of float components, each as up to 4 values.
std::vector<std::array<float, 4>> accessor_values(const Glb& glb, std::size_t accessor);

}  // namespace fixture

#endif
