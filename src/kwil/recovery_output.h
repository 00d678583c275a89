// Writing a recovery's plan: the records it places, inflated as the
// converter inflates them, and its sized gaps as zeros, in the plan's
// order, on one thread or many; where the table holds together, the
// converter's own reading of the container.
#pragma once

#include <cstdio>

#include "kwil/convert.h"
#include "kwil/recovery.h"

// How writing a plan ended: as a conversion ends; or, when a record the
// plan placed no longer reads intact (the container changed after it was
// planned), changed, with what came before it written.
struct RecoveryWritten {
    Outcome outcome;
    bool changed;
};

// Appends what plan makes of container to output, on threads threads when
// there are enough records for them to pay. Where the plan holds, the
// records of the table as the converter writes them, byte for byte.
RecoveryWritten write_recovery(const ContainerSource& container, const RecoveryPlan& plan,
                               std::FILE* output, unsigned threads);
