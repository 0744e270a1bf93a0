/// @file
/// Expected<T, E>: a value of type T or an error of type E, with the
/// interface of C++23's std::expected (has_value, value, error, operator*,
/// value_or, and_then, transform, or_else, transform_error), for code bases
/// on C++20. Code written against it reads as it would with std::expected,
/// and Result<T> can become an alias of std::expected once the compilers in
/// use all ship it.
///
/// Inside a C++23 build an Expected also accepts a std::unexpected, so either
/// spelling returns an error.
#include "quarrix/export.h"  // first: the language check
#if !defined(QUARRIX_EXPECTED_H_) && defined(QUARRIX_CXX20)
#define QUARRIX_EXPECTED_H_

#include <cstdlib>
#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#if __has_include(<expected>)
#include <expected>
#endif

namespace quarrix {

/// The error side of an Expected, as std::unexpected is for std::expected.
template <class E>
class Unexpected {
 public:
  /// Holds `e`.
  template <class G = E>
    requires(!std::is_same_v<std::remove_cvref_t<G>, Unexpected> &&
             !std::is_same_v<std::remove_cvref_t<G>, std::in_place_t> &&
             std::is_constructible_v<E, G>)
  constexpr explicit Unexpected(G&& e) : error_(std::forward<G>(e)) {}

  /// The error held.
  constexpr const E& error() const& noexcept { return error_; }
  /// The error held.
  constexpr E& error() & noexcept { return error_; }
  /// The error held.
  constexpr E&& error() && noexcept { return std::move(error_); }

  /// Equal when the errors are.
  template <class G>
  friend constexpr bool operator==(const Unexpected& a, const Unexpected<G>& b) {
    return a.error() == b.error();
  }

 private:
  E error_;
};

/// Unexpected(e) is an Unexpected of the type of e.
template <class E>
Unexpected(E) -> Unexpected<E>;

/// Tag that selects the error constructors of Expected.
struct unexpect_t {
  explicit unexpect_t() = default;
};
/// The tag value.
inline constexpr unexpect_t unexpect{};

/// Thrown by value() when an Expected holds an error, in code built with
/// exceptions (the library itself never calls value() on an error).
template <class E>
class BadExpectedAccess : public std::exception {
 public:
  /// Carries `e`.
  explicit BadExpectedAccess(E e) : error_(std::move(e)) {}
  /// "bad access to Expected without a value".
  const char* what() const noexcept override { return "bad access to Expected without a value"; }
  /// The error that the Expected held.
  const E& error() const& noexcept { return error_; }

 private:
  E error_;
};

template <class T, class E>
class Expected;

namespace expected_internal {

template <class X>
struct IsExpected : std::false_type {};
template <class U, class G>
struct IsExpected<Expected<U, G>> : std::true_type {};

template <class X>
struct IsUnexpected : std::false_type {};
template <class G>
struct IsUnexpected<Unexpected<G>> : std::true_type {};
#if defined(__cpp_lib_expected)
template <class G>
struct IsUnexpected<std::unexpected<G>> : std::true_type {};
#endif

template <class E>
[[noreturn]] void Throw(E e) {
#if defined(__cpp_exceptions)
  throw BadExpectedAccess<E>(std::move(e));
#else
  (void)e;
  std::abort();
#endif
}

/// Calls `f(args...)` and wraps what it returns (nothing, for void) in an
/// Expected<R, E>.
template <class E, class F, class... A>
auto WrapCall(F&& f, A&&... args) {
  using R = std::remove_cv_t<std::invoke_result_t<F, A...>>;
  if constexpr (std::is_void_v<R>) {
    std::invoke(std::forward<F>(f), std::forward<A>(args)...);
    return Expected<void, E>();
  } else {
    return Expected<R, E>(std::in_place, std::invoke(std::forward<F>(f), std::forward<A>(args)...));
  }
}

}  // namespace expected_internal

/// A value of type T, or the error of type E that prevented it.
template <class T, class E>
class Expected {
  static_assert(!std::is_reference_v<T> && !std::is_reference_v<E>, "no references");

 public:
  using value_type = T;  ///< The type of the value.
  using error_type = E;  ///< The type of the error.
  using unexpected_type = Unexpected<E>;  ///< The error, wrapped.
  /// The same error type with another value type.
  template <class U>
  using rebind = Expected<U, E>;

  /// A value-initialised T.
  constexpr Expected()
    requires std::is_default_constructible_v<T>
      : v_(std::in_place_index<0>) {}

  /// The value `u`.
  template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, std::in_place_t> &&
             !std::is_same_v<std::remove_cvref_t<U>, unexpect_t> &&
             !expected_internal::IsExpected<std::remove_cvref_t<U>>::value &&
             !expected_internal::IsUnexpected<std::remove_cvref_t<U>>::value &&
             std::is_constructible_v<T, U>)
  constexpr explicit(!std::is_convertible_v<U, T>) Expected(U&& u)
      : v_(std::in_place_index<0>, std::forward<U>(u)) {}

  /// The error of `u`.
  template <class G>
    requires std::is_constructible_v<E, const G&>
  constexpr Expected(const Unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
  /// The error of `u`.
  template <class G>
    requires std::is_constructible_v<E, G>
  constexpr Expected(Unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}
#if defined(__cpp_lib_expected)
  /// The error of `u`.
  template <class G>
    requires std::is_constructible_v<E, const G&>
  constexpr Expected(const std::unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
  /// The error of `u`.
  template <class G>
    requires std::is_constructible_v<E, G>
  constexpr Expected(std::unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}
#endif

  /// The value or the error of `o`, converted.
  template <class U, class G>
    requires(!std::is_same_v<Expected<U, G>, Expected> && std::is_constructible_v<T, const U&> &&
             std::is_constructible_v<E, const G&>)
  constexpr explicit(!std::is_convertible_v<const U&, T> || !std::is_convertible_v<const G&, E>)
      Expected(const Expected<U, G>& o)
      : v_(o.has_value() ? Storage(std::in_place_index<0>, *o) : Storage(std::in_place_index<1>, o.error())) {}
  /// The value or the error of `o`, converted.
  template <class U, class G>
    requires(!std::is_same_v<Expected<U, G>, Expected> && std::is_constructible_v<T, U> &&
             std::is_constructible_v<E, G>)
  constexpr explicit(!std::is_convertible_v<U, T> || !std::is_convertible_v<G, E>) Expected(Expected<U, G>&& o)
      : v_(o.has_value() ? Storage(std::in_place_index<0>, std::move(*o))
                         : Storage(std::in_place_index<1>, std::move(o).error())) {}

  /// A T made of `args`.
  template <class... A>
  constexpr explicit Expected(std::in_place_t, A&&... args) : v_(std::in_place_index<0>, std::forward<A>(args)...) {}
  /// An E made of `args`.
  template <class... A>
  constexpr explicit Expected(unexpect_t, A&&... args) : v_(std::in_place_index<1>, std::forward<A>(args)...) {}

  /// Replaces the content with the error of `u`.
  template <class G>
  constexpr Expected& operator=(const Unexpected<G>& u) {
    v_.template emplace<1>(u.error());
    return *this;
  }
  /// Replaces the content with the error of `u`.
  template <class G>
  constexpr Expected& operator=(Unexpected<G>&& u) {
    v_.template emplace<1>(std::move(u).error());
    return *this;
  }

  /// Replaces the content with a T made of `args`.
  template <class... A>
  constexpr T& emplace(A&&... args) {
    return v_.template emplace<0>(std::forward<A>(args)...);
  }

  /// True when a value is held.
  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  /// True when a value is held.
  constexpr explicit operator bool() const noexcept { return has_value(); }

  /// The value; must be held.
  constexpr const T* operator->() const noexcept { return std::get_if<0>(&v_); }
  /// The value; must be held.
  constexpr T* operator->() noexcept { return std::get_if<0>(&v_); }
  /// The value; must be held.
  constexpr const T& operator*() const& noexcept { return *std::get_if<0>(&v_); }
  /// The value; must be held.
  constexpr T& operator*() & noexcept { return *std::get_if<0>(&v_); }
  /// The value; must be held.
  constexpr T&& operator*() && noexcept { return std::move(*std::get_if<0>(&v_)); }
  /// The value; must be held.
  constexpr const T&& operator*() const&& noexcept { return std::move(*std::get_if<0>(&v_)); }

  /// The value; throws BadExpectedAccess<E> (or aborts without exceptions)
  /// when an error is held.
  constexpr const T& value() const& {
    if (!has_value()) expected_internal::Throw(error());
    return **this;
  }
  /// As above.
  constexpr T& value() & {
    if (!has_value()) expected_internal::Throw(std::as_const(error()));
    return **this;
  }
  /// As above.
  constexpr T&& value() && {
    if (!has_value()) expected_internal::Throw(std::move(error()));
    return std::move(**this);
  }

  /// The error; must be held.
  constexpr const E& error() const& noexcept { return *std::get_if<1>(&v_); }
  /// The error; must be held.
  constexpr E& error() & noexcept { return *std::get_if<1>(&v_); }
  /// The error; must be held.
  constexpr E&& error() && noexcept { return std::move(*std::get_if<1>(&v_)); }

  /// The value, or `u` when an error is held.
  template <class U>
  constexpr T value_or(U&& u) const& {
    return has_value() ? **this : static_cast<T>(std::forward<U>(u));
  }
  /// As above.
  template <class U>
  constexpr T value_or(U&& u) && {
    return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(u));
  }
  /// The error, or `g` when a value is held.
  template <class G = E>
  constexpr E error_or(G&& g) const& {
    return has_value() ? static_cast<E>(std::forward<G>(g)) : error();
  }

  /// f(value), which returns an Expected with the same error type; or the
  /// error as it is.
  ///@{
  template <class F>
  constexpr auto and_then(F&& f) & {
    return AndThen(*this, std::forward<F>(f));
  }
  template <class F>
  constexpr auto and_then(F&& f) const& {
    return AndThen(*this, std::forward<F>(f));
  }
  template <class F>
  constexpr auto and_then(F&& f) && {
    return AndThen(std::move(*this), std::forward<F>(f));
  }
  ///@}

  /// The value, or f(error), which returns an Expected of the same value
  /// type.
  ///@{
  template <class F>
  constexpr auto or_else(F&& f) & {
    return OrElse(*this, std::forward<F>(f));
  }
  template <class F>
  constexpr auto or_else(F&& f) const& {
    return OrElse(*this, std::forward<F>(f));
  }
  template <class F>
  constexpr auto or_else(F&& f) && {
    return OrElse(std::move(*this), std::forward<F>(f));
  }
  ///@}

  /// An Expected of f(value); or the error as it is.
  ///@{
  template <class F>
  constexpr auto transform(F&& f) & {
    return Transform(*this, std::forward<F>(f));
  }
  template <class F>
  constexpr auto transform(F&& f) const& {
    return Transform(*this, std::forward<F>(f));
  }
  template <class F>
  constexpr auto transform(F&& f) && {
    return Transform(std::move(*this), std::forward<F>(f));
  }
  ///@}

  /// The value as it is; or an Expected of f(error).
  ///@{
  template <class F>
  constexpr auto transform_error(F&& f) & {
    return TransformError(*this, std::forward<F>(f));
  }
  template <class F>
  constexpr auto transform_error(F&& f) const& {
    return TransformError(*this, std::forward<F>(f));
  }
  template <class F>
  constexpr auto transform_error(F&& f) && {
    return TransformError(std::move(*this), std::forward<F>(f));
  }
  ///@}

  /// Equal when both hold equal values, or both equal errors.
  template <class U, class G>
    requires(!std::is_void_v<U>)
  friend constexpr bool operator==(const Expected& a, const Expected<U, G>& b) {
    if (a.has_value() != b.has_value()) return false;
    return a.has_value() ? *a == *b : a.error() == b.error();
  }
  /// Equal when a value equal to `u` is held.
  template <class U>
    requires(!expected_internal::IsExpected<U>::value && !expected_internal::IsUnexpected<U>::value)
  friend constexpr bool operator==(const Expected& a, const U& u) {
    return a.has_value() && *a == u;
  }
  /// Equal when an error equal to that of `u` is held.
  template <class G>
  friend constexpr bool operator==(const Expected& a, const Unexpected<G>& u) {
    return !a.has_value() && a.error() == u.error();
  }

 private:
  using Storage = std::variant<T, E>;

  template <class Self, class F>
  static constexpr auto AndThen(Self&& self, F&& f) {
    using R = std::remove_cvref_t<std::invoke_result_t<F, decltype(*std::forward<Self>(self))>>;
    static_assert(expected_internal::IsExpected<R>::value, "and_then needs a function that returns an Expected");
    if (self.has_value()) return std::invoke(std::forward<F>(f), *std::forward<Self>(self));
    return R(unexpect, std::forward<Self>(self).error());
  }
  template <class Self, class F>
  static constexpr auto OrElse(Self&& self, F&& f) {
    using R = std::remove_cvref_t<std::invoke_result_t<F, decltype(std::forward<Self>(self).error())>>;
    static_assert(expected_internal::IsExpected<R>::value, "or_else needs a function that returns an Expected");
    if (self.has_value()) return R(std::in_place, *std::forward<Self>(self));
    return std::invoke(std::forward<F>(f), std::forward<Self>(self).error());
  }
  template <class Self, class F>
  static constexpr auto Transform(Self&& self, F&& f) {
    using R = decltype(expected_internal::WrapCall<E>(std::forward<F>(f), *std::forward<Self>(self)));
    if (self.has_value()) return expected_internal::WrapCall<E>(std::forward<F>(f), *std::forward<Self>(self));
    return R(unexpect, std::forward<Self>(self).error());
  }
  template <class Self, class F>
  static constexpr auto TransformError(Self&& self, F&& f) {
    using G = std::remove_cv_t<std::invoke_result_t<F, decltype(std::forward<Self>(self).error())>>;
    using R = Expected<T, G>;
    if (self.has_value()) return R(std::in_place, *std::forward<Self>(self));
    return R(unexpect, std::invoke(std::forward<F>(f), std::forward<Self>(self).error()));
  }

  Storage v_;
};

/// Success, or the error of type E that prevented it.
template <class E>
class Expected<void, E> {
 public:
  using value_type = void;  ///< No value.
  using error_type = E;  ///< The type of the error.
  using unexpected_type = Unexpected<E>;  ///< The error, wrapped.
  /// The same error type with another value type.
  template <class U>
  using rebind = Expected<U, E>;

  /// Success.
  constexpr Expected() noexcept = default;
  /// Success.
  constexpr explicit Expected(std::in_place_t) noexcept {}
  /// The error of `u`.
  template <class G>
    requires std::is_constructible_v<E, const G&>
  constexpr Expected(const Unexpected<G>& u) : error_(std::in_place, u.error()) {}
  /// The error of `u`.
  template <class G>
    requires std::is_constructible_v<E, G>
  constexpr Expected(Unexpected<G>&& u) : error_(std::in_place, std::move(u).error()) {}
#if defined(__cpp_lib_expected)
  /// The error of `u`.
  template <class G>
    requires std::is_constructible_v<E, const G&>
  constexpr Expected(const std::unexpected<G>& u) : error_(std::in_place, u.error()) {}
  /// The error of `u`.
  template <class G>
    requires std::is_constructible_v<E, G>
  constexpr Expected(std::unexpected<G>&& u) : error_(std::in_place, std::move(u).error()) {}
#endif
  /// An E made of `args`.
  template <class... A>
  constexpr explicit Expected(unexpect_t, A&&... args) : error_(std::in_place, std::forward<A>(args)...) {}
  /// Success or the error of `o`, converted.
  template <class G>
    requires(!std::is_same_v<G, E> && std::is_constructible_v<E, const G&>)
  constexpr explicit(!std::is_convertible_v<const G&, E>) Expected(const Expected<void, G>& o) {
    if (!o.has_value()) error_.emplace(o.error());
  }
  /// Success when `o` holds a value (which is dropped), otherwise its error:
  /// a Status from any Result<T>.
  template <class U, class G>
    requires(!std::is_void_v<U> && std::is_constructible_v<E, const G&>)
  constexpr explicit Expected(const Expected<U, G>& o) {
    if (!o.has_value()) error_.emplace(o.error());
  }
  /// As above, moving the error.
  template <class U, class G>
    requires(!std::is_void_v<U> && std::is_constructible_v<E, G>)
  constexpr explicit Expected(Expected<U, G>&& o) {
    if (!o.has_value()) error_.emplace(std::move(o).error());
  }

  /// Replaces the content with the error of `u`.
  template <class G>
  constexpr Expected& operator=(const Unexpected<G>& u) {
    error_.emplace(u.error());
    return *this;
  }
  /// Replaces the content with the error of `u`.
  template <class G>
  constexpr Expected& operator=(Unexpected<G>&& u) {
    error_.emplace(std::move(u).error());
    return *this;
  }
  /// Makes it a success.
  constexpr void emplace() noexcept { error_.reset(); }

  /// True on success.
  constexpr bool has_value() const noexcept { return !error_.has_value(); }
  /// True on success.
  constexpr explicit operator bool() const noexcept { return has_value(); }
  /// Nothing; must be a success.
  constexpr void operator*() const noexcept {}
  /// Nothing; throws BadExpectedAccess<E> (or aborts without exceptions)
  /// when an error is held.
  constexpr void value() const& {
    if (!has_value()) expected_internal::Throw(error());
  }
  /// As above.
  constexpr void value() && {
    if (!has_value()) expected_internal::Throw(std::move(error()));
  }

  /// The error; must be held.
  constexpr const E& error() const& noexcept { return *error_; }
  /// The error; must be held.
  constexpr E& error() & noexcept { return *error_; }
  /// The error; must be held.
  constexpr E&& error() && noexcept { return std::move(*error_); }
  /// The error, or `g` on success.
  template <class G = E>
  constexpr E error_or(G&& g) const& {
    return has_value() ? static_cast<E>(std::forward<G>(g)) : error();
  }

  /// f(), which returns an Expected with the same error type; or the error
  /// as it is.
  template <class F>
  constexpr auto and_then(F&& f) const& {
    using R = std::remove_cvref_t<std::invoke_result_t<F>>;
    static_assert(expected_internal::IsExpected<R>::value, "and_then needs a function that returns an Expected");
    if (has_value()) return std::invoke(std::forward<F>(f));
    return R(unexpect, error());
  }
  /// The same as and_then() const&, on an rvalue.
  template <class F>
  constexpr auto and_then(F&& f) && {
    using R = std::remove_cvref_t<std::invoke_result_t<F>>;
    static_assert(expected_internal::IsExpected<R>::value, "and_then needs a function that returns an Expected");
    if (has_value()) return std::invoke(std::forward<F>(f));
    return R(unexpect, std::move(*error_));
  }
  /// Success, or f(error), which returns an Expected<void, G>.
  template <class F>
  constexpr auto or_else(F&& f) const& {
    using R = std::remove_cvref_t<std::invoke_result_t<F, const E&>>;
    static_assert(expected_internal::IsExpected<R>::value, "or_else needs a function that returns an Expected");
    if (has_value()) return R();
    return std::invoke(std::forward<F>(f), error());
  }
  /// The same as or_else() const&, on an rvalue.
  template <class F>
  constexpr auto or_else(F&& f) && {
    using R = std::remove_cvref_t<std::invoke_result_t<F, E&&>>;
    static_assert(expected_internal::IsExpected<R>::value, "or_else needs a function that returns an Expected");
    if (has_value()) return R();
    return std::invoke(std::forward<F>(f), std::move(*error_));
  }
  /// An Expected of f(); or the error as it is.
  template <class F>
  constexpr auto transform(F&& f) const& {
    using R = decltype(expected_internal::WrapCall<E>(std::forward<F>(f)));
    if (has_value()) return expected_internal::WrapCall<E>(std::forward<F>(f));
    return R(unexpect, error());
  }
  /// The same as transform() const&, on an rvalue.
  template <class F>
  constexpr auto transform(F&& f) && {
    using R = decltype(expected_internal::WrapCall<E>(std::forward<F>(f)));
    if (has_value()) return expected_internal::WrapCall<E>(std::forward<F>(f));
    return R(unexpect, std::move(*error_));
  }
  /// Success as it is; or an Expected of f(error).
  template <class F>
  constexpr auto transform_error(F&& f) const& {
    using G = std::remove_cv_t<std::invoke_result_t<F, const E&>>;
    if (has_value()) return Expected<void, G>();
    return Expected<void, G>(unexpect, std::invoke(std::forward<F>(f), error()));
  }
  /// The same as transform_error() const&, on an rvalue.
  template <class F>
  constexpr auto transform_error(F&& f) && {
    using G = std::remove_cv_t<std::invoke_result_t<F, E&&>>;
    if (has_value()) return Expected<void, G>();
    return Expected<void, G>(unexpect, std::invoke(std::forward<F>(f), std::move(*error_)));
  }

  /// Equal when both succeed, or both hold equal errors.
  template <class G>
  friend constexpr bool operator==(const Expected& a, const Expected<void, G>& b) {
    if (a.has_value() != b.has_value()) return false;
    return a.has_value() || a.error() == b.error();
  }
  /// Equal when an error equal to that of `u` is held.
  template <class G>
  friend constexpr bool operator==(const Expected& a, const Unexpected<G>& u) {
    return !a.has_value() && a.error() == u.error();
  }

 private:
  std::optional<E> error_;
};

}  // namespace quarrix

#endif  // QUARRIX_EXPECTED_H_
