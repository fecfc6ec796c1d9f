// A reader of .glb files, for the tests only: see glb_reader.h.
#include "glb_reader.h"

#include <bit>
#include <cstdlib>

namespace fixture {

namespace {

void skip_space(const std::string& s, std::size_t& at) {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\r' || s[at] == '\t')) {
        ++at;
    }
}

// Declared early because lists and values parse each other. Each parser leaves at just past what
// it read, and a non-empty fault ends the lists still open.
Json parse(const std::string& s, std::size_t& at, std::string& fault);

// Expects at on the opening quote and leaves it one past the closing one.
std::string parse_string(const std::string& s, std::size_t& at, std::string& fault) {
    std::string out;
    for (++at; at < s.size() && s[at] != '"'; ++at) {
        // The character after a backslash is taken here, so an escaped quote joins the text
        // instead of ending it.
        if (s[at] == '\\' && at + 1 < s.size()) {
            ++at;
            if (s[at] == 'u' && at + 4 < s.size()) {
                out += static_cast<char>(std::strtoul(s.substr(at + 1, 4).c_str(), nullptr, 16));  // \u00XX only
                at += 4;
                continue;
            }
        } else if (static_cast<unsigned char>(s[at]) < 0x20) {
            fault = "control character in a string";
        }
        out += s[at];
    }
    ++at;
    return out;
}

// Fills keys and items in step, so keys[i] names items[i]; an array leaves keys empty.
Json parse_list(const std::string& s, std::size_t& at, std::string& fault, bool object) {
    Json json;
    json.kind = object ? Json::object : Json::array;
    ++at;
    skip_space(s, at);
    // The fault test is needed to end the loop: an unknown value does not move at, so the same
    // spot would be parsed forever.
    while (at < s.size() && s[at] != (object ? '}' : ']') && fault.empty()) {
        if (object) {
            json.keys.push_back(parse_string(s, at, fault));
            skip_space(s, at);
            if (at >= s.size() || s[at++] != ':') {
                fault = "no colon";
            }
        }
        json.items.push_back(parse(s, at, fault));
        skip_space(s, at);
        if (at < s.size() && s[at] == ',') {
            ++at;
            skip_space(s, at);
        }
    }
    ++at;
    return json;
}

Json parse(const std::string& s, std::size_t& at, std::string& fault) {
    skip_space(s, at);
    Json json;
    if (at >= s.size()) {
        fault = "JSON ends early";
    } else if (s[at] == '{' || s[at] == '[') {
        return parse_list(s, at, fault, s[at] == '{');
    } else if (s[at] == '"') {
        json.kind = Json::string;
        json.text = parse_string(s, at, fault);
    } else if (s.compare(at, 4, "true") == 0 || s.compare(at, 5, "false") == 0) {
        json.kind = Json::boolean;
        json.truth = s[at] == 't';
        at += json.truth ? 4 : 5;
    } else if (s.compare(at, 4, "null") == 0) {
        at += 4;
    } else {
        char* end = nullptr;
        json.kind = Json::number;
        json.value = std::strtod(s.c_str() + at, &end);
        // strtod leaves end where it started when it finds no number.
        if (end == s.c_str() + at) {
            fault = "unknown value at " + std::to_string(at);
        }
        at = static_cast<std::size_t>(end - s.c_str());
    }
    return json;
}

// Reads little-endian; the caller must have checked that four bytes remain at this offset.
std::uint32_t u32_at(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

// A missing key gives one shared null, whose lists are empty and value 0, so lookups can be
// chained without checks. The first of duplicate keys wins.
const Json& member(const Json& json, const char* key) {
    static const Json none;
    for (std::size_t i = 0; i < json.keys.size(); ++i) {
        if (json.keys[i] == key) {
            return json.items[i];
        }
    }
    return none;
}

// A member stored as null counts as absent too.
bool has(const Json& json, const char* key) { return member(json, key).kind != Json::null; }

std::size_t index_of(const Json& json) { return static_cast<std::size_t>(json.value); }

Glb read_glb(const Bytes& bytes) {
    Glb glb;
    // The size is tested first, so the fixed fields up to byte 20, the 12-byte header and the
    // first chunk's 8, can be read.
    if (bytes.size() < 20 || u32_at(bytes, 0) != 0x46546C67 || u32_at(bytes, 4) != 2) {
        glb.fault = "no glTF 2 header";
        return glb;
    }
    const std::size_t jsonLength = u32_at(bytes, 12);
    if (u32_at(bytes, 8) != bytes.size() || u32_at(bytes, 16) != 0x4E4F534A || jsonLength % 4 != 0 ||
        20 + jsonLength > bytes.size()) {
        glb.fault = "length or JSON chunk wrong";
        return glb;
    }
    std::size_t at = 0;
    glb.json = parse(std::string(bytes.begin() + 20, bytes.begin() + 20 + static_cast<std::ptrdiff_t>(jsonLength)), at,
                     glb.fault);
    const std::size_t binaryAt = 20 + jsonLength;
    // The binary chunk is optional; without it binary stays empty and fault is not set.
    if (binaryAt == bytes.size()) {
        return glb;
    }
    // With under 8 bytes left the length is taken as 0, so the sum below exceeds the file size and
    // the chunk is refused before its type is read.
    const std::size_t binaryLength = binaryAt + 8 <= bytes.size() ? u32_at(bytes, binaryAt) : 0;
    if (binaryAt + 8 + binaryLength != bytes.size() || u32_at(bytes, binaryAt + 4) != 0x004E4942 ||
        binaryLength % 4 != 0) {
        glb.fault = "binary chunk wrong";
        return glb;
    }
    glb.binary.assign(bytes.begin() + static_cast<std::ptrdiff_t>(binaryAt + 8), bytes.end());
    return glb;
}

// Goes from the accessor to its buffer view to the binary chunk; an index outside either list
// throws from at().
std::vector<std::array<float, 4>> accessor_values(const Glb& glb, std::size_t accessor) {
    const Json& a = member(glb.json, "accessors").items.at(accessor);
    const Json& view = member(glb.json, "bufferViews").items.at(index_of(member(a, "bufferView")));
    const std::string type = member(a, "type").text;
    const std::size_t components = type == "SCALAR" ? 1 : type == "VEC2" ? 2 : type == "VEC3" ? 3 : 4;
    // Without a stride the elements are packed: for VEC3 it is 12, so component 1 of element 2
    // lies at start + 2 * 12 + 4 = start + 28.
    const std::size_t stride = has(view, "byteStride") ? index_of(member(view, "byteStride")) : 4 * components;
    // Either offset may be left out, and then counts as 0.
    const std::size_t start = index_of(member(view, "byteOffset")) + index_of(member(a, "byteOffset"));
    // Elements start zeroed, so components the type lacks read as 0.
    std::vector<std::array<float, 4>> values(index_of(member(a, "count")));
    for (std::size_t i = 0; i < values.size(); ++i) {
        for (std::size_t c = 0; c < components; ++c) {
            const std::uint32_t bits = u32_at(glb.binary, start + i * stride + 4 * c);
            values[i][c] = std::bit_cast<float>(bits);
        }
    }
    return values;
}

}  // namespace fixture
