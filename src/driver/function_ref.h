// A reference to a callable with its state, for the sinks and handlers that
// a caller passes down a call: nothing is copied or allocated (unlike
// std::function), and unlike a bare function pointer it carries the
// caller's object.
#pragma once
#include <memory>
#include <type_traits>
#include <utility>

template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  // Refers to f, which must outlive every call through this reference (a
  // lambda written as the argument of a call lives until that call returns).
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && !std::is_function_v<std::remove_reference_t<F>> &&
             std::is_invocable_r_v<R, F&, Args...>)
  FunctionRef(F&& f) noexcept  // NOLINT(google-explicit-constructor): taken as a callable parameter
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](const FunctionRef& self, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(self.obj_))(std::forward<Args>(args)...);
        }) {}
  // A plain function.
  FunctionRef(R (*f)(Args...)) noexcept  // NOLINT(google-explicit-constructor)
      : fn_(f), call_([](const FunctionRef& self, Args... args) -> R { return self.fn_(std::forward<Args>(args)...); }) {}

  R operator()(Args... args) const { return call_(*this, std::forward<Args>(args)...); }

 private:
  void* obj_ = nullptr;
  R (*fn_)(Args...) = nullptr;
  R (*call_)(const FunctionRef&, Args...);
};
