/*
 * Maps the outcome of reading one record to a verdict class and its text through fixed switches,
 * keeping nothing between calls. judge_record chooses both together and asks damage_words for the
 * cause where the record is damaged. record_verdict then joins the two parts of that text into one
 * string.
 */
#include "kwiltool/record_verdict.h"

namespace {

// The two zlib cases hand on checked.zlib_message uncopied, so the result is good only as long as
// that message is; the others are literals.
const char* damage_words(const CheckedRecord& checked)
{
    switch (checked.damage) {
    case Damage::empty:
        return "packed_length 0";
    case Damage::cut_short:
        return "stream cut short";
    case Damage::needs_dictionary:
        return "stream needs a preset dictionary";
    case Damage::data_error:
    case Damage::zlib_error:
        return checked.zlib_message;
    case Damage::none:
        break;
    }
    return "";
}

} // namespace

const char* verdict_kind(Verdict verdict)
{
    switch (verdict) {
    case Verdict::ok: return "ok";
    case Verdict::overlong: return "overlong";
    case Verdict::damaged: return "damaged";
    case Verdict::outside_limits: break;
    }
    // Placed after the switch so that a value outside the enum still returns a name.
    return "outside_limits";
}

Judgement judge_record(const CheckedRecord& checked)
{
    switch (checked.read.status) {
    case RecordStatus::complete:
        return {Verdict::ok, "ok", ""};
    case RecordStatus::overlong:
        return {Verdict::overlong, "overlong: only the first 4096 bytes are converted", ""};
    case RecordStatus::damaged:
        return {Verdict::damaged, "damaged: ", damage_words(checked)};
    case RecordStatus::offset_past_limit:
        return {Verdict::outside_limits, "outside limits: offset at 2^31 or above", ""};
    case RecordStatus::offset_past_end:
        return {Verdict::outside_limits,
                "outside limits: offset at or past the end of the file", ""};
    case RecordStatus::prefix_unended:
        return {Verdict::outside_limits,
                "outside limits: length prefix does not end in the file", ""};
    case RecordStatus::prefix_too_long:
        return {Verdict::outside_limits,
                "outside limits: length prefix longer than five bytes", ""};
    case RecordStatus::prefix_past_bit_31:
        return {Verdict::outside_limits, "outside limits: length prefix reaches past bit 31",
                ""};
    case RecordStatus::stream_past_window:
        return {Verdict::outside_limits, "outside limits: stream runs past the read window",
                ""};
    case RecordStatus::stream_past_file:
        return {Verdict::outside_limits,
                "outside limits: stream runs past the end of the file", ""};
    // The header rules these two out as input; one passed all the same reads "damaged:
    // unreadable".
    case RecordStatus::read_error:
    case RecordStatus::no_memory:
        break;
    }
    return {Verdict::damaged, "damaged: ", "unreadable"};
}

std::string record_verdict(const CheckedRecord& checked)
{
    Judgement judgement = judge_record(checked);
    // Starting from a std::string makes + join text, as two bare pointers cannot be added:
    // "damaged: " and "stream cut short" become one string, and an empty detail adds nothing.
    return std::string(judgement.words) + judgement.detail;
}
