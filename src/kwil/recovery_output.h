// Writing a recovery's plan: the records it places, inflated as the
// converter inflates them, and its sized gaps as zeros, in the plan's
// order, on one thread or many; where the table holds together, the
// converter's own reading of the container.
#pragma once

#include <cstdio>

#include "kwil/convert.h"
#include "kwil/recovery.h"

// How writing a plan ended: as a conversion ends; or, when a record the
// plan verified no longer reads intact (the container changed after it was
// planned), changed; or, when a record of a chain the plan only walked is
// not intact and exact, unverified: the plan is to be made again, verified,
// and written anew. Either way what came before it was written.
struct RecoveryWritten {
    Outcome outcome;
    bool changed;
    bool unverified;
};

// Appends what plan makes of container to output, on threads threads when
// there are enough records for them to pay: the records of a plan's pieces
// as the converter inflates them, the chains it walked verified as they
// are written, their output_bytes and the plan's filled in; where the plan
// holds, the records of the table as the converter writes them, byte for
// byte.
RecoveryWritten write_recovery(const ContainerSource& container, RecoveryPlan& plan,
                               std::FILE* output, unsigned threads);
