// libcurl, loaded when the program first talks to the network instead of
// when it starts. libcurl and the libraries it brings (TLS, LDAP, SSH, RTMP,
// IDN, ...) took about 7 ms of every start, before the window could show,
// while the first page fetch happens only once the window is on screen.
//
// The functions below are the libcurl functions this library calls. Each
// one forwards to the real function in libcurl.so.4 (the library's ABI name
// since 2006), looked up on its first call. When libcurl cannot be loaded,
// the constructors return null and the others an error, which the callers
// already handle as "the network failed"; the reason is printed once.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>

namespace {

void* Library() {
  static void* const handle = [] {
    void* h = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) std::fprintf(stderr, "lanzhoubox: cannot load libcurl: %s\n", dlerror());
    return h;
  }();
  return handle;
}

template <typename Function>
Function Real(const char* name) {
  void* h = Library();
  return h == nullptr ? nullptr : reinterpret_cast<Function>(dlsym(h, name));
}

}  // namespace

// The real function of the same name, resolved once.
#define LZ_REAL(name) static const auto real = Real<decltype(&name)>(#name)

extern "C" {

CURLcode curl_global_init(long flags) {
  LZ_REAL(curl_global_init);
  return real ? real(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
  LZ_REAL(curl_easy_init);
  return real ? real() : nullptr;
}

void curl_easy_cleanup(CURL* curl) {
  LZ_REAL(curl_easy_cleanup);
  if (real) real(curl);
}

CURLcode curl_easy_perform(CURL* curl) {
  LZ_REAL(curl_easy_perform);
  return real ? real(curl) : CURLE_FAILED_INIT;
}

// The option's number says what its one argument is, as libcurl reads it.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  LZ_REAL(curl_easy_setopt);
  if (!real) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT)
    result = real(curl, option, va_arg(args, long));
  else if (option < CURLOPTTYPE_FUNCTIONPOINT)
    result = real(curl, option, va_arg(args, void*));
  else if (option < CURLOPTTYPE_OFF_T)
    result = real(curl, option, va_arg(args, void (*)()));
  else if (option < CURLOPTTYPE_BLOB)
    result = real(curl, option, va_arg(args, curl_off_t));
  else
    result = real(curl, option, va_arg(args, void*));
  va_end(args);
  return result;
}

// Every piece of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  LZ_REAL(curl_easy_getinfo);
  if (!real) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  const CURLcode result = real(curl, info, va_arg(args, void*));
  va_end(args);
  return result;
}

CURLSH* curl_share_init(void) {
  LZ_REAL(curl_share_init);
  return real ? real() : nullptr;
}

CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  LZ_REAL(curl_share_setopt);
  if (!real) return CURLSHE_NOT_BUILT_IN;
  va_list args;
  va_start(args, option);
  CURLSHcode result;
  switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE:
      result = real(share, option, va_arg(args, int));
      break;
    case CURLSHOPT_LOCKFUNC:
    case CURLSHOPT_UNLOCKFUNC:
      result = real(share, option, va_arg(args, void (*)()));
      break;
    default:
      result = real(share, option, va_arg(args, void*));
      break;
  }
  va_end(args);
  return result;
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
  LZ_REAL(curl_slist_append);
  return real ? real(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
  LZ_REAL(curl_slist_free_all);
  if (real) real(list);
}

CURLM* curl_multi_init(void) {
  LZ_REAL(curl_multi_init);
  return real ? real() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl) {
  LZ_REAL(curl_multi_add_handle);
  return real ? real(multi, curl) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl) {
  LZ_REAL(curl_multi_remove_handle);
  return real ? real(multi, curl) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  LZ_REAL(curl_multi_perform);
  return real ? real(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int extraCount, int timeoutMs,
                          int* ready) {
  LZ_REAL(curl_multi_poll);
  return real ? real(multi, extra, extraCount, timeoutMs, ready) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  LZ_REAL(curl_multi_cleanup);
  return real ? real(multi) : CURLM_INTERNAL_ERROR;
}

}  // extern "C"
