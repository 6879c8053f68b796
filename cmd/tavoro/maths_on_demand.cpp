// The program uses three functions of the C maths library: fmod (the XML reader's path arithmetic) and the
// rounding mode (the standard library's floating-point text conversions). Linking the library loads it
// into every command, a noticeable share of a short command's start-up; these definitions stand in for
// it and open it on first use.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace {

void* mathsFunction(const char* name) {
  static void* const library = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
  void* address = library == nullptr ? nullptr : dlsym(library, name);
  if (address == nullptr) {
    const char* reason = dlerror();
    const std::string_view text = reason != nullptr ? reason : "libm.so.6 is missing";
    (void)!write(STDERR_FILENO, "tavoro: cannot load the maths library: ", 39);
    (void)!write(STDERR_FILENO, text.data(), text.size());
    (void)!write(STDERR_FILENO, "\n", 1);
    std::abort();
  }
  return address;
}

template <class Fn>
Fn resolved(const char* name) {
  return reinterpret_cast<Fn>(mathsFunction(name));
}

}  // namespace

extern "C" {

double fmod(double x, double y) {
  static const auto real = resolved<double (*)(double, double)>("fmod");
  return real(x, y);
}

int fegetround() {
  static const auto real = resolved<int (*)()>("fegetround");
  return real();
}

int fesetround(int mode) {
  static const auto real = resolved<int (*)(int)>("fesetround");
  return real(mode);
}

}  // extern "C"
