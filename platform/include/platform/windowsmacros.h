#pragma once
// Names of the platform layer that <windows.h> also defines, as macros:
// GetComputerName (-> GetComputerNameW) and the DDEML constants (CF_TEXT,
// XTYP_POKE, DMLERR_NO_ERROR, ...). On Windows the toolkit's own headers
// (<wx/app.h> among them) include <windows.h>, so a file of ours that saw
// those macros would declare or call platform::GetComputerName under another
// name, or read `dde::CF_TEXT` as `dde::1`.
//
// On Windows this header includes the system headers that define them once
// and removes the macros. The system headers are guarded against a second
// inclusion, so the macros stay away whatever a file includes later: every
// platform header that declares one of these names includes this first.
// Windows code calls the explicit ...W functions and uses the constants of
// platform::dde, which have the same values.

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>
#include <ddeml.h>

#undef GetComputerName
#undef GetUserName

// As the toolkit's own headers do after <windows.h>: the names that would
// rename its methods (wxThread::Yield, wxWindow::FindWindow, ...) in a file
// that sees <windows.h> only through this header.
#undef CreateDialog
#undef CreateFont
#undef CreateWindow
#undef DrawText
#undef FindResource
#undef FindText
#undef FindWindow
#undef GetCharWidth
#undef GetClassInfo
#undef GetClassName
#undef GetFirstChild
#undef GetFirstSibling
#undef GetLastSibling
#undef GetMessage
#undef GetNextSibling
#undef GetObject
#undef GetPrevSibling
#undef GetWindowStyle
#undef IsMaximized
#undef LoadAccelerators
#undef LoadBitmap
#undef LoadIcon
#undef LoadLibrary
#undef LoadMenu
#undef PlaySound
#undef StartDoc
#undef Yield

#undef APPCLASS_STANDARD
#undef CF_TEXT
#undef CF_UNICODETEXT
#undef CP_WINANSI
#undef CP_WINUNICODE
#undef DDE_FACK
#undef DDE_FBUSY
#undef DDE_FNOTPROCESSED
#undef DMLERR_ADVACKTIMEOUT
#undef DMLERR_BUSY
#undef DMLERR_DATAACKTIMEOUT
#undef DMLERR_DLL_NOT_INITIALIZED
#undef DMLERR_DLL_USAGE
#undef DMLERR_EXECACKTIMEOUT
#undef DMLERR_INVALIDPARAMETER
#undef DMLERR_LOW_MEMORY
#undef DMLERR_MEMORY_ERROR
#undef DMLERR_NOTPROCESSED
#undef DMLERR_NO_CONV_ESTABLISHED
#undef DMLERR_NO_ERROR
#undef DMLERR_POKEACKTIMEOUT
#undef DMLERR_POSTMSG_FAILED
#undef DMLERR_REENTRANCY
#undef DMLERR_SERVER_DIED
#undef DMLERR_SYS_ERROR
#undef DMLERR_UNADVACKTIMEOUT
#undef DMLERR_UNFOUND_QUEUE_ID
#undef DNS_REGISTER
#undef DNS_UNREGISTER
#undef XTYPF_ACKREQ
#undef XTYPF_NODATA
#undef XTYP_ADVDATA
#undef XTYP_ADVREQ
#undef XTYP_ADVSTART
#undef XTYP_ADVSTOP
#undef XTYP_CONNECT
#undef XTYP_CONNECT_CONFIRM
#undef XTYP_DISCONNECT
#undef XTYP_ERROR
#undef XTYP_EXECUTE
#undef XTYP_MASK
#undef XTYP_POKE
#undef XTYP_REGISTER
#undef XTYP_REQUEST
#undef XTYP_UNREGISTER
#undef XTYP_WILDCONNECT
#undef XTYP_XACT_COMPLETE
#endif
