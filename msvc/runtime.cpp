// The little of a C++ runtime that Microsoft-mode code needs beyond what the
// system's msvcrt.dll exports. No Microsoft runtime library exists on the
// build machine, and a module dropped into a host's plugin folder may bring
// nothing beside itself: allocation goes to msvcrt's heap, exceptions to
// msvcrt's _CxxThrowException and __CxxFrameHandler3.
#include <stddef.h>

extern "C" {
__declspec(dllimport) void* __cdecl malloc(size_t size);
__declspec(dllimport) void __cdecl free(void* p);
__declspec(dllimport) void __cdecl abort(void);
// std::terminate as msvcrt exports it: runs the handler set with set_terminate.
__declspec(dllimport) void __cdecl msvcrt_terminate(void) __asm__("?terminate@@YAXXZ");

// Marks an image that uses floating point; the Microsoft runtime defines it.
int _fltused = 0;

// Where an exception leaves a noexcept function or a destructor.
void __cdecl __std_terminate(void) {
  msvcrt_terminate();
  abort();
}

// A thrown type's descriptor points at type_info's vtable. Nothing calls
// through it (handlers match types by their decorated names), and no system
// DLL exports it.
static void __cdecl type_info_destructor(void) {}
extern const void* const type_info_vtable[1] __asm__("??_7type_info@@6B@") = {
    reinterpret_cast<const void*>(&type_info_destructor)};
}

// No exception for a failed allocation: nothing in these images could catch
// one, and an empty pointer would be used at once.
static void* Allocate(size_t size) {
  void* p = malloc(size ? size : 1);
  if (!p) abort();
  return p;
}

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }

// Static constructors, as the Microsoft toolchain lays them out: pointers in
// the .CRT$XC* sections, which the linker sorts by name between the two
// markers below.
using Initializer = void(__cdecl*)(void);
extern "C" {
__attribute__((section(".CRT$XCA"), used)) const Initializer varkel_first_initializer = nullptr;
__attribute__((section(".CRT$XCZ"), used)) const Initializer varkel_last_initializer = nullptr;
}

static void RunStaticConstructors() {
  for (const Initializer* f = &varkel_first_initializer + 1; f < &varkel_last_initializer; ++f)
    if (*f) (*f)();
}

// The entry point of a DLL built with this runtime.
extern "C" int __stdcall _DllMainCRTStartup(void*, unsigned long reason, void*) {
  constexpr unsigned long kProcessAttach = 1;
  if (reason == kProcessAttach) RunStaticConstructors();
  return 1;
}
