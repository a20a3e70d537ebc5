#include "core/com_win32.h"

#include <objbase.h>

namespace launcher::win32 {

ComApartment::ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}

// S_FALSE (COM was set up already in this model) is balanced as well.
ComApartment::~ComApartment() {
  if (SUCCEEDED(result_)) CoUninitialize();
}

}  // namespace launcher::win32
