#pragma once
// The check both orders of inclusion share: after every shared header and
// the system's <windows.h>, none of the <windows.h> macros that would rename
// names of ours is defined (see platform/windowsmacros.h).

#if defined(GetComputerName) || defined(GetUserName) || defined(CF_TEXT) || defined(CF_UNICODETEXT) || \
    defined(CP_WINUNICODE) || defined(XTYP_POKE) || defined(XTYP_CONNECT) || defined(DMLERR_NO_ERROR) || \
    defined(APPCLASS_STANDARD) || defined(DDE_FACK) || defined(min) || defined(max)
#error "a <windows.h> macro that renames a name of ours is defined"
#endif
