#include "kwiltool/json_output.h"

#include "kwil/shown_text.h"
#include "kwiltool/diagnostics.h"

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Appends the character code, a control of the basic plane, as \uXXXX.
void append_escaped(std::string& json, unsigned code)
{
    json += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        json += kDigits[(code >> shift) & 0xf];
}

// The code of a valid UTF-8 character of two or three bytes.
unsigned code_of(std::string_view character)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(character[i]); };
    if (character.size() == 2)
        return (byte(0) & 0x1fu) << 6 | (byte(1) & 0x3fu);
    return (byte(0) & 0x0fu) << 12 | (byte(1) & 0x3fu) << 6 | (byte(2) & 0x3fu);
}

// bytes as a JSON string; with replace, each stray byte as U+FFFD, else
// none may be there: returns false at the first.
bool append_string(std::string& json, std::string_view bytes, bool replace)
{
    json += '"';
    for (std::size_t at = 0; at < bytes.size();) {
        ShownPiece piece = shown_piece(bytes, at);
        auto byte = static_cast<unsigned char>(bytes[at]);
        switch (piece.kind) {
        case ShownKind::control:
            // A C1 control is two bytes, C2 and its code.
            append_escaped(json, piece.length == 1 ? byte
                                                   : static_cast<unsigned char>(bytes[at + 1]));
            break;
        case ShownKind::direction:
            // Valid text, but a terminal showing the line would turn it around.
            append_escaped(json, code_of(bytes.substr(at, piece.length)));
            break;
        case ShownKind::stray_c1:
        case ShownKind::stray:
            if (!replace)
                return false;
            json += "\xef\xbf\xbd";
            break;
        case ShownKind::printable:
            if (byte == '"' || byte == '\\')
                json += '\\';
            json.append(bytes.substr(at, piece.length));
            break;
        }
        at += piece.length;
    }
    json += '"';
    return true;
}

// Appends "key": to an object, after a comma unless it is the first.
void add_key(std::string& json, const char* key)
{
    if (!json.empty() && json.back() != '{')
        json += ',';
    json += '"';
    json += key;
    json += "\":";
}

// Appends "key":value, value a count, or null where there is none.
void add_number(std::string& json, const char* key, std::uint64_t value, bool given = true)
{
    add_key(json, key);
    json += given ? std::to_string(value) : "null";
}

// Appends "key":value, value JSON already.
void add_json(std::string& json, const char* key, const std::string& value)
{
    add_key(json, key);
    json += value;
}

// Appends "key":value for bytes that may not be text: a JSON string or
// null, and beside it "key_hex", always; both null where not given.
void add_bytes(std::string& json, const char* key, std::string_view bytes, bool given)
{
    add_json(json, key, given ? json_string(bytes) : "null");
    add_json(json, (std::string(key) + "_hex").c_str(), given ? json_hex(bytes) : "null");
}

// Appends the figures of what check found, from "records" to "ok"; all
// null where findings is null.
void add_figures(std::string& json, const CheckFindings* findings)
{
    if (findings == nullptr) {
        for (const char* key :
             {"records", "verdicts", "not_ok", "output_bytes", "ratio", "problems", "ok"})
            add_json(json, key, "null");
        return;
    }
    ContainerListing listing = listing_of(*findings);
    const RecordCounts& counts = findings->counts;
    add_number(json, "records", listing.records);
    std::string verdicts = "{";
    add_number(verdicts, verdict_kind(Verdict::ok), counts.ok);
    add_number(verdicts, verdict_kind(Verdict::overlong), counts.overlong);
    add_number(verdicts, verdict_kind(Verdict::damaged), counts.damaged);
    add_number(verdicts, verdict_kind(Verdict::outside_limits), counts.outside_limits);
    add_json(json, "verdicts", verdicts + "}");
    add_number(json, "not_ok", listing.not_ok);
    add_number(json, "output_bytes", listing.output_bytes, listing.writes_file);
    std::string ratio = listed_ratio(listing, listing.container_bytes);
    add_json(json, "ratio", ratio == "-" ? "null" : json_words(ratio));
    std::string problems = "[";
    for (const std::string& problem : listing.problems) {
        if (problems.size() > 1)
            problems += ',';
        problems += json_words(problem);
    }
    add_json(json, "problems", problems + "]");
    add_json(json, "ok", check_passed(*findings) ? "true" : "false");
}

} // namespace

std::string json_string(std::string_view bytes)
{
    std::string json;
    json.reserve(bytes.size() + 2);
    return append_string(json, bytes, false) ? json : "null";
}

std::string json_words(std::string_view words)
{
    std::string json;
    append_string(json, words, true);
    return json;
}

std::string json_hex(std::string_view bytes)
{
    std::string json = "\"";
    json.reserve(bytes.size() * 2 + 2);
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        json += kDigits[byte >> 4];
        json += kDigits[byte & 0xf];
    }
    return json + "\"";
}

void json_container_start(std::FILE* out, const char* path, const ContainerFacts* facts,
                          bool entries)
{
    bool known = facts != nullptr;
    std::string json = "{";
    add_bytes(json, "path", path, true);
    add_bytes(json, "name", known ? facts->header.file_name : "", known);
    add_bytes(json, "note", known ? facts->header.note : "", known);
    add_number(json, "record_count", known ? facts->header.record_count : 0, known);
    add_number(json, "container_bytes", known ? facts->size : 0, known);
    if (entries)
        add_json(json, "entries", known ? "[" : "null");
    emit(out, "%s", json.c_str());
}

void json_entry(std::FILE* out, bool first, std::size_t index, std::uint32_t offset,
                const RecordRead& read, const Judgement& judgement)
{
    bool prefixed = read.prefix.size != 0;
    std::string json = "{";
    add_number(json, "entry", index);
    add_number(json, "offset", offset);
    add_number(json, "prefix", read.prefix.size, prefixed);
    add_number(json, "packed_length", read.prefix.packed_length, prefixed);
    add_number(json, "inflated", read.inflated);
    add_json(json, "kind", json_words(verdict_kind(judgement.verdict)));
    add_json(json, "verdict", json_words(std::string(judgement.words) + judgement.detail));
    emit(out, "%s%s}", first ? "" : ",", json.c_str());
}

void json_container_end(std::FILE* out, const CheckFindings* findings, bool entries_open,
                        const char* error)
{
    std::string json;
    add_figures(json, findings);
    add_json(json, "error", error != nullptr ? json_words(error) : "null");
    // After what the start wrote, which ends in a field or the entries.
    emit(out, "%s,%s}\n", entries_open ? "]" : "", json.c_str());
}
