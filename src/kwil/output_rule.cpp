/*
 * Gives one verdict on an output from facts gathered beforehand. The checks go from the directory
 * to the name, to what stands there, to write permission, and the first that fails returns, so
 * their order decides which refusal is reported.
 */
#include "kwil/output_rule.h"

OutputVerdict decide_output(const OutputFacts& facts, const OutputPolicy& policy)
{
    if (!facts.way_found)
        return OutputVerdict::no_directory;
    if (!facts.name_taken)
        return OutputVerdict::name_not_taken;
    if (facts.exists) {
        if (facts.kind == FileKind::link && !policy.link_replaced)
            return OutputVerdict::link;
        if (facts.kind != FileKind::regular && facts.kind != FileKind::link)
            return OutputVerdict::not_regular;
        // Whatever replacing is allowed, no output is a file the run reads
        // or has written, or the one its own lines go to.
        if (facts.is_input)
            return OutputVerdict::is_input;
        if (policy.in_place && facts.is_standard_output)
            return OutputVerdict::is_standard_output;
        if (facts.run_input)
            return OutputVerdict::run_input;
        if (facts.run_output)
            return OutputVerdict::run_output;
        if (!policy.replace)
            return OutputVerdict::exists;
    }
    // In place, an existing file needs only its own write permission; otherwise the directory's
    // counts. With replace set, a read-only file in a writable directory is refused in place but
    // can be moved over.
    bool writable = policy.in_place && facts.exists ? facts.writable : facts.directory_writable;
    if (!writable)
        return OutputVerdict::not_writable;
    return facts.exists ? OutputVerdict::replace : OutputVerdict::create;
}

bool output_allowed(OutputVerdict verdict)
{
    return verdict == OutputVerdict::create || verdict == OutputVerdict::replace;
}
