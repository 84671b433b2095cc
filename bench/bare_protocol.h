// The bare out-of-process baseline: what its host and its server exchange.
// The least a crash server needs: the host tells it, once, its process id,
// where its crash fields lie and the dump's path; on a crash the host fills
// the fields, signals one event and waits for another.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cwchar>

namespace bench {

constexpr wchar_t kBarePipeName[] = L"\\\\.\\pipe\\crash_bench_bare";
constexpr DWORD kBareDumpTimeoutMs = 15000;

struct BareCrashFields {
  DWORD thread_id;
  uint32_t exception_pointers;  // the host's EXCEPTION_POINTERS*
};

struct BareRegistration {
  DWORD process_id;
  uint32_t fields_address;  // the host's BareCrashFields
  wchar_t dump_path[MAX_PATH];
};

struct BareReply {
  DWORD accepted;
};

// The host creates both events under names of its process id; the server
// opens them by name.
inline void BareEventName(wchar_t (&out)[64], DWORD process_id, const wchar_t* which) {
  _snwprintf_s(out, 64, _TRUNCATE, L"Local\\crash_bench_bare_%lu_%ls", process_id, which);
}

}  // namespace bench
