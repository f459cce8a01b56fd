#pragma once
// The launcher's few reaches below the toolkit into its native layer (GTK and
// GObject; window handles on Windows), kept here so window code stays free of
// them.

#include "platform/directinput.h"

class wxWebView;
class wxWindow;

// The native window of a window's top level (its X window on GTK, its HWND on
// Windows), which the input devices follow; 0 while it has none.
platform::dinput::WindowHandle NativeWindowOf(wxWindow* window);

// WebKit answers a failed load with a stock error page of its own, whose
// load cancels the fallback page the main window loads instead; this keeps
// the engine's page out. No-op where the engine has no such page.
void SuppressStockErrorPage(wxWebView* view);
