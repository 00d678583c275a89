#include "kwiltool/check_records.h"

#include <array>
#include <cerrno>
#include <memory>
#include <new>
#include <span>

#include <zlib.h>

#include "kwil/record_pipeline.h"
#include "kwil/record_probe.h"
#include "kwiltool/diagnostics.h"
#include "kwiltool/json_output.h"
#include "kwiltool/progress.h"
#include "kwiltool/record_verdict.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

// What a check of the records shares between the reading and the taking
// of each, and what it found.
struct RecordCheck {
    const ContainerSource* container;
    ReportForm form;
    std::FILE* out;
    RecordCounts* counts;
    TableCoherence* coherence;
    Progress* progress;
    int read_errno;  // why a read failed, ENOMEM for zlib's state; 0: none failed
};

// Takes one record's reading, in table order: judges and counts it and
// writes it as the form has it. Returns false, ending the check, when the
// reading failed (read_errno then says why) or out can no longer be
// written (the caller says so).
bool take_checked(RecordCheck& run, std::size_t index, std::uint32_t offset,
                  const CheckedRecord& checked, const ProbedRecord& probed, int error)
{
    const RecordRead& read = checked.read;
    if (read.status == RecordStatus::read_error || read.status == RecordStatus::no_memory) {
        run.read_errno = read.status == RecordStatus::no_memory ? ENOMEM : error;
        return false;
    }
    Judgement judgement = judge_record(checked);
    // The records taken before this one: a JSON entry after them follows
    // a comma.
    std::size_t taken = run.counts->ok + run.counts->overlong + run.counts->damaged +
                        run.counts->outside_limits;
    count_verdict(*run.counts, judgement);
    coherence_add(*run.coherence, offset, probed);
    run.counts->output_size += read.inflated;
    progress_update(*run.progress, offset);
    if (run.form == ReportForm::full)
        print_record_line(index, offset, read, judgement, run.out);
    else if (run.form == ReportForm::json)
        json_entry(run.out, taken == 0, index, offset, read, judgement);
    return run.out == nullptr || !std::ferror(run.out);
}

// A record as check reads it: its entry, what reading it found, and why a
// read failed.
struct CheckJob {
    RecordEntry entry;
    CheckedRecord checked;
    ProbedRecord probed;  // what the table's coherence makes of it
    int error;  // errno of a read that failed, taken on the thread that read
};

// Each thread's own areas and inflater, set up on its first record.
struct CheckerArea {
    std::array<std::uint8_t, kWindowSize> window;
    std::array<std::uint8_t, kBlockSize + 1> block_and_spare;
    LazyInflater lazy;
};

// The check's work areas, on the heap: together more than a small stack
// holds. own is the calling thread's, its inflater set up before the check.
struct CheckAreas {
    CheckJob job;
    CheckerArea own;
    std::array<std::uint8_t, kTablePieceEntries * kEntrySize> piece;
};

bool do_check(void* context, void* slot, void* thread_area)
{
    auto* run = static_cast<RecordCheck*>(context);
    auto* job = static_cast<CheckJob*>(slot);
    auto* area = static_cast<CheckerArea*>(thread_area);
    if (lazy_inflater_ready(area->lazy) != Z_OK) {
        job->checked = CheckedRecord{};
        job->checked.read.status = RecordStatus::no_memory;
        return false;
    }
    errno = 0;
    job->checked = check_record(*run->container, job->entry.offset, area->window,
                                area->block_and_spare, area->lazy.inflater);
    job->error = failed_errno();
    if (job->checked.read.status != RecordStatus::read_error &&
        job->checked.read.status != RecordStatus::no_memory)
        job->probed = probed_of(job->checked,
                                std::span(area->window.data(), job->checked.read.bytes_read));
    return job->checked.read.status != RecordStatus::no_memory;
}

bool take_checks(void* context, void* const* slots, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        auto* job = static_cast<CheckJob*>(slots[i]);
        if (!take_checked(*static_cast<RecordCheck*>(context), job->entry.index,
                          job->entry.offset, job->checked, job->probed, job->error))
            return false;
    }
    return true;
}

void table_unread(void* context, int error)
{
    static_cast<RecordCheck*>(context)->read_errno = error;
}

void end_checker(void*, void* thread_area)
{
    lazy_inflater_end(static_cast<CheckerArea*>(thread_area)->lazy);
}

} // namespace

bool check_records(const char* path, const ContainerSource& container,
                   std::uint32_t record_count, ReportForm form, std::FILE* out,
                   unsigned threads, RecordCounts* counts, TableCoherence* coherence)
{
    std::unique_ptr<CheckAreas> areas(new (std::nothrow) CheckAreas);
    if (areas != nullptr)
        areas->own.lazy.tried = false;
    int result = areas != nullptr ? lazy_inflater_ready(areas->own.lazy) : Z_MEM_ERROR;
    if (result != Z_OK) {
        if (areas != nullptr)
            end_checker(nullptr, &areas->own);
        return report(path, "cannot check: %s", zError(result));
    }
    TableCursor cursor = table_start(container, record_count);
    // Record lines scrolling on a terminal show progress themselves.
    bool each_record = form == ReportForm::full || form == ReportForm::json;
    Progress progress = progress_start(path, container.size, each_record && !is_terminal(out));
    RecordCheck run{&container, form, out, counts, coherence, &progress, 0};
    RecordSteps steps{&run,        sizeof(CheckJob), sizeof(CheckerArea), do_check,
                      take_checks, table_unread,     end_checker};
    run_record_pipeline(steps, cursor, areas->piece, threads, &areas->job, &areas->own);
    progress_end(progress);
    end_checker(nullptr, &areas->own);
    if (run.read_errno != 0)
        return report_error(path, "cannot read", run.read_errno);
    return true;
}
