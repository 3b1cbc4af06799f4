// fmt_instantiations.h - part of the shared precompiled headers (see
// orvo_pch_hosts() in cmake/OrvoTargets.cmake), not a header to include.
//
// Every call that formats into a buffer (spdlog's log calls, fmt::format_to)
// ends in fmt's detail::vformat_to<char>, a function template of its own
// header. fmt 9 does not declare it as instantiated in its shared library,
// so every unit that logs instantiated it again, with the whole formatting
// engine behind it (integer, float and string writers): a third of the
// compile time of a typical library unit, thrown away by the linker. The
// shared library exports this instantiation; declaring it here makes every
// unit call that one. (fmt 10 declares it itself.)
#ifndef ORVO_CMAKE_PCH_FMT_INSTANTIATIONS_H
#define ORVO_CMAKE_PCH_FMT_INSTANTIATIONS_H

#include <fmt/format.h>

#if !defined(FMT_HEADER_ONLY) && FMT_VERSION >= 90000 && FMT_VERSION < 100000
FMT_BEGIN_NAMESPACE
namespace detail {
extern template void vformat_to<char>(buffer<char>&, basic_string_view<char>,
                                      basic_format_args<FMT_BUFFER_CONTEXT(type_identity_t<char>)>,
                                      locale_ref);
}  // namespace detail
FMT_END_NAMESPACE
#endif

#endif  // ORVO_CMAKE_PCH_FMT_INSTANTIATIONS_H
