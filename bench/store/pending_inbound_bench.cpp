// PLACEHOLDER: replaced by the real benchmark.
#include <benchmark/benchmark.h>
