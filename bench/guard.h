// Force-included into every benchmark: a figure from an unoptimised build misleads, so such a
// build refuses to run (the bench preset builds them optimised).
#pragma once
#ifndef NDEBUG
#include <cstdio>
#include <cstdlib>
namespace {
struct RefuseUnoptimisedBuild {
  RefuseUnoptimisedBuild() {
    std::fputs(
        "bench: this build is not optimised; use the bench preset:\n"
        "  cmake --preset bench && cmake --build --preset bench\n",
        stderr);
    std::exit(2);
  }
} refuseUnoptimisedBuild;
}  // namespace
#endif
