// Binding the module's entry points from crash_module.dll at run time,
// as a host that ships the DLL beside itself does. Shared by the sample host
// and the test hosts.
#pragma once

#include <windows.h>

#include "crash_module.h"

struct ModuleEntryPoints {
  InitCrashModuleFn init = nullptr;
  UnInitCrashModuleFn uninit = nullptr;
  SetCrashAnnotationFn set_annotation = nullptr;
  AddCrashAttachmentFn add_attachment = nullptr;
};

enum class ModuleBinding { kBound, kNoLibrary, kNoExports };

// Loads the library at `path` and binds its four exports by name. The
// library is never freed: it stays loaded until the process ends.
inline ModuleBinding BindModuleByPath(const wchar_t* path, ModuleEntryPoints& out) {
  HMODULE library = LoadLibraryW(path);
  if (library == nullptr) return ModuleBinding::kNoLibrary;
  out.init = reinterpret_cast<InitCrashModuleFn>(
      reinterpret_cast<void*>(GetProcAddress(library, "InitCrashModule")));
  out.uninit = reinterpret_cast<UnInitCrashModuleFn>(
      reinterpret_cast<void*>(GetProcAddress(library, "UnInitCrashModule")));
  out.set_annotation = reinterpret_cast<SetCrashAnnotationFn>(
      reinterpret_cast<void*>(GetProcAddress(library, "SetCrashAnnotation")));
  out.add_attachment = reinterpret_cast<AddCrashAttachmentFn>(
      reinterpret_cast<void*>(GetProcAddress(library, "AddCrashAttachment")));
  return out.init != nullptr && out.uninit != nullptr && out.set_annotation != nullptr &&
                 out.add_attachment != nullptr
             ? ModuleBinding::kBound
             : ModuleBinding::kNoExports;
}
