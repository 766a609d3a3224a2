// Stand-in for a browser in the Windows tests: records its command line and, like an app
// window, holds the page's event stream open until a file "close" appears beside it.
// Never part of the product; built by tests/win/run.sh.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>

static std::wstring dirOfSelf() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::wstring p(buf, n);
  return p.substr(0, p.find_last_of(L'\\'));
}

static std::string utf8(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), s.data(), n, nullptr, nullptr);
  return s;
}

int wmain(int argc, wchar_t** argv) {
  std::wstring dir = dirOfSelf();
  std::string line;
  for (int i = 1; i < argc; ++i) line += utf8(argv[i]) + "\t";
  line += "\n";
  HANDLE log = CreateFileW((dir + L"\\args.txt").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(log, line.data(), (DWORD)line.size(), &written, nullptr);
  CloseHandle(log);

  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    const std::wstring prefix = L"--app=http://127.0.0.1:";
    if (a.rfind(prefix, 0) == 0) port = _wtoi(a.c_str() + prefix.size());
  }
  if (port == 0) return 0;
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons((u_short)port);
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (connect(s, (sockaddr*)&addr, sizeof addr) != 0) return 0;
  std::string req = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nAccept: text/event-stream\r\n\r\n";
  send(s, req.data(), (int)req.size(), 0);
  std::wstring closeFile = dir + L"\\close";
  for (int i = 0; i < 1200; ++i) {  // at most two minutes
    if (GetFileAttributesW(closeFile.c_str()) != INVALID_FILE_ATTRIBUTES) break;
    Sleep(100);
  }
  closesocket(s);
  WSACleanup();
  return 0;
}
