/* crash_module.h: what a host includes to use crash_module.dll.
 *
 * Call InitCrashModule once, early, from one thread; from then on a crash of
 * the process becomes a minidump in `dmpdir` (or is handed to a running
 * crash server) and the bug reporter `cmd` is started with the dump's path.
 * Call UnInitCrashModule before unloading the library. Neither call may run
 * concurrently with the other or with itself. SetCrashAnnotation and
 * AddCrashAttachment add what the dump carries, from any thread at any time.
 */
#ifndef CRASH_MODULE_H_
#define CRASH_MODULE_H_

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(CRASH_MODULE_BUILDING)
#define CRASH_MODULE_API
#else
#define CRASH_MODULE_API __declspec(dllimport)
#endif

/* pid: nonzero number of the host (any sign).
 * vid: version text, not null, at most 255 units.
 * cmd: the bug reporter's program path, or null; at most 255 units.
 * para: extra arguments for the bug reporter, or null; at most 255 units.
 * dmpdir: absolute dump directory beginning with a drive letter and a colon,
 *         at most 255 units.
 * Returns 0 when initialised, 1 when already initialised (nothing changes),
 * -1 when an argument is rejected (nothing is held). */
CRASH_MODULE_API int __cdecl InitCrashModule(int pid, const wchar_t* vid, const wchar_t* cmd,
                                             const wchar_t* para, const wchar_t* dmpdir);

/* Restores the exception filter that InitCrashModule replaced and releases
 * everything. Always returns 0. */
CRASH_MODULE_API int __cdecl UnInitCrashModule(void);

/* Annotations: text that every later dump carries, in both modes, and that
 * the bug reporter sends with it. May be called before InitCrashModule and
 * at any time after, from any thread.
 * key: 1 to 63 units of letters, digits, '_', '-' and '.'; not one of the
 *      upload's own fields (product, version, pid, upload_file_minidump,
 *      in any case).
 * value: at most 1023 units; null removes the key. Setting a key again
 *        replaces its value. Up to 64 keys.
 * Returns 0, or -1 (nothing changes) for a null or bad key, a value too
 * long, or a new key when 64 are set. */
CRASH_MODULE_API int __cdecl SetCrashAnnotation(const wchar_t* key, const wchar_t* value);

/* A file whose path every later dump carries, for the bug reporter to send
 * with it: an absolute drive path ("X:\..."), at most 259 units. Up to 8;
 * a path given again is kept once. Returns 0, or -1 (nothing changes). Same
 * calling rules as SetCrashAnnotation. */
CRASH_MODULE_API int __cdecl AddCrashAttachment(const wchar_t* path);

/* Signatures for hosts that load the library at run time. */
typedef int(__cdecl* InitCrashModuleFn)(int, const wchar_t*, const wchar_t*, const wchar_t*,
                                        const wchar_t*);
typedef int(__cdecl* UnInitCrashModuleFn)(void);
typedef int(__cdecl* SetCrashAnnotationFn)(const wchar_t*, const wchar_t*);
typedef int(__cdecl* AddCrashAttachmentFn)(const wchar_t*);

#ifdef __cplusplus
}
#endif

#endif /* CRASH_MODULE_H_ */
