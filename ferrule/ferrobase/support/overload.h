// overload.h - a visitor made of several lambdas, for std::visit:
//
//   std::visit(ferrule::ferrobase::support::Overload{
//       [](const ServerClose& close) { ... },
//       [](const auto&) { ... }}, reason);
#ifndef FERRULE_FERROBASE_SUPPORT_OVERLOAD_H
#define FERRULE_FERROBASE_SUPPORT_OVERLOAD_H

namespace ferrule::ferrobase::support {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Spelled out for compilers without deduction for aggregates.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace ferrule::ferrobase::support

#endif  // FERRULE_FERROBASE_SUPPORT_OVERLOAD_H
