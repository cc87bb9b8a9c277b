/*
 * Asks netsh whether the inbound rule exists and logs the advice if not. The answer is netsh's
 * exit code alone: its output goes to NUL, and a netsh that cannot be started counts as no rule.
 */
#include <windows.h>

#include <string>

#include "address/exe_path.hpp"
#include "main/firewall.hpp"
#include "util/log.hpp"

namespace ra {
namespace {

bool rule_exists() {
  // CreateProcessW may write into its command line, so it needs this modifiable buffer and not a
  // literal.
  std::wstring cmd = L"netsh advfirewall firewall show rule \"name=VeskOS Remote Agent\"";
  // The TRUE makes the NUL handle inheritable; without it the child could not use it as its
  // standard streams.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = nul;
  si.hStdError = nul;
  PROCESS_INFORMATION pi{};
  BOOL started = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                nullptr, nullptr, &si, &pi);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!started) return false;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code == 0;
}

}  // namespace

void firewall_probe() {
  if (rule_exists()) return;
  log_line(firewall_advice(executable_path().value_or("remote-agent.exe")));
}

}  // namespace ra
