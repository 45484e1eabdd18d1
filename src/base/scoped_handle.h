// Owners of operating-system handles: each closes its handle when it goes out of scope, so no
// early return leaks one. Closing failures are not reported; code that must know (a file being
// written) closes through base::File instead.
//
// The Windows owners name their handle types without <windows.h> (HANDLE is void*, HKEY is
// HKEY__*), so this header stays portable; they are only usable in *_win.cpp files, whose close
// functions live in scoped_handle_win.cpp.
#pragma once

#include <cstdint>
#include <utility>

struct HKEY__;

namespace orvane::base {

// One owned handle, described by Traits: Value, Invalid(), IsValid(v) and Free(v).
template <class Traits>
class ScopedGeneric {
 public:
  using Value = typename Traits::Value;

  ScopedGeneric() = default;
  explicit ScopedGeneric(Value v) : v_(v) {}
  ~ScopedGeneric() { Reset(); }
  ScopedGeneric(ScopedGeneric&& o) noexcept : v_(o.Release()) {}
  ScopedGeneric& operator=(ScopedGeneric&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  ScopedGeneric(const ScopedGeneric&) = delete;
  ScopedGeneric& operator=(const ScopedGeneric&) = delete;

  Value Get() const { return v_; }
  bool IsValid() const { return Traits::IsValid(v_); }
  explicit operator bool() const { return IsValid(); }

  // Gives up ownership without closing.
  Value Release() { return std::exchange(v_, Traits::Invalid()); }
  // Closes the current handle (if any) and owns v.
  void Reset(Value v = Traits::Invalid()) {
    Value old = std::exchange(v_, v);
    if (Traits::IsValid(old)) Traits::Free(old);
  }
  // For calls that return a handle through a pointer: closes the current one first.
  Value* Receive() {
    Reset();
    return &v_;
  }

 private:
  Value v_ = Traits::Invalid();
};

namespace internal {
struct FDTraits {
  using Value = int;
  static int Invalid() { return -1; }
  static bool IsValid(int v) { return v >= 0; }
  static void Free(int v);
};
// Both null and INVALID_HANDLE_VALUE mean "no handle": Win32 uses either, call by call.
struct HandleTraits {
  using Value = void*;
  static void* Invalid() { return nullptr; }
  static bool IsValid(void* v) { return v != nullptr && v != reinterpret_cast<void*>(-1); }
  static void Free(void* v);
};
struct FindHandleTraits : HandleTraits {
  static void Free(void* v);
};
struct RegKeyTraits {
  using Value = HKEY__*;
  static HKEY__* Invalid() { return nullptr; }
  static bool IsValid(HKEY__* v) { return v != nullptr; }
  static void Free(HKEY__* v);
};
// A descriptor on POSIX; a SOCKET (an unsigned handle, INVALID_SOCKET for none) on Windows.
struct SocketTraits {
#ifdef _WIN32
  using Value = std::uintptr_t;
#else
  using Value = int;
#endif
  static Value Invalid() { return static_cast<Value>(-1); }
  static bool IsValid(Value v) { return v != Invalid(); }
  static void Free(Value v);
};
// A WinHTTP session, connection, request or WebSocket (HINTERNET is void*).
struct InternetTraits {
  using Value = void*;
  static void* Invalid() { return nullptr; }
  static bool IsValid(void* v) { return v != nullptr; }
  static void Free(void* v);
};
struct LocalMemTraits {
  using Value = void*;
  static void* Invalid() { return nullptr; }
  static bool IsValid(void* v) { return v != nullptr; }
  static void Free(void* v);
};
}  // namespace internal

// A POSIX file descriptor.
using ScopedFD = ScopedGeneric<internal::FDTraits>;
// A socket (close on POSIX, closesocket on Windows).
using ScopedSocket = ScopedGeneric<internal::SocketTraits>;
// A Win32 kernel handle (CloseHandle).
using ScopedHandle = ScopedGeneric<internal::HandleTraits>;
// A FindFirstFileW search (FindClose).
using ScopedFindHandle = ScopedGeneric<internal::FindHandleTraits>;
// An open registry key (RegCloseKey).
using ScopedRegKey = ScopedGeneric<internal::RegKeyTraits>;
// A WinHTTP handle (WinHttpCloseHandle). In asynchronous mode its callbacks may still arrive
// after the close: state they use must outlive it.
using ScopedInternet = ScopedGeneric<internal::InternetTraits>;
// Memory the system allocated for the caller (LocalFree), such as a security descriptor.
using ScopedLocalMem = ScopedGeneric<internal::LocalMemTraits>;

}  // namespace orvane::base
