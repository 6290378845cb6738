// SPDX-License-Identifier: MIT
#include "platform/program_host.h"

#include <atomic>

namespace vorn {
namespace {

constexpr int kCount = static_cast<int>(SharedCall::kCount);

// Filled by the registrations' static constructors (zero before them).
constinit void* s_calls[kCount] = {};
constinit const ProgramHost s_host{kProgramHostAbi, kCount, s_calls};
// The adopted table of a module; set by its entry (again with the same
// table when a test asks the entry twice).
constinit std::atomic<void* const*> s_program{nullptr};

}  // namespace

SharedCallRegistration::SharedCallRegistration(SharedCall id, void* call) {
    s_calls[static_cast<int>(id)] = call;
}

const ProgramHost* ThisProgramHost() { return &s_host; }

bool AdoptProgramHost(const ProgramHost* host) {
    if (!host || host->abi != kProgramHostAbi || host->count != kCount || !host->calls)
        return false;
    s_program.store(host->calls, std::memory_order_release);
    return true;
}

void* ProgramCall(SharedCall id) { return s_program ? s_program[static_cast<int>(id)] : nullptr; }

}  // namespace vorn
