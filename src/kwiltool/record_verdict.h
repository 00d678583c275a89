// check's verdict on one record, in the words check's report and unpack's
// messages give it.
#pragma once

#include <string>

#include "kwil/record_reader.h"

// The class of a verdict, for the counts.
enum class Verdict { ok, overlong, damaged, outside_limits };

// The class's name, as --json gives it: "ok", "overlong", "damaged",
// "outside_limits".
const char* verdict_kind(Verdict verdict);

// A record's verdict: its class, and its words, printed as words then
// detail.
struct Judgement {
    Verdict verdict;
    const char* words;
    const char* detail;
};

// Turns what reading the record found into words; the reading alone
// decides which. Not for read_error and no_memory, which end a run.
Judgement judge_record(const CheckedRecord& checked);

// The judgement's words whole: "ok", "damaged: invalid distance too far
// back", "outside limits: ...". Not for read_error and no_memory.
std::string record_verdict(const CheckedRecord& checked);
