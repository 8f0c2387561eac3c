#!/usr/bin/env python3
# Prints the X key codes the server on $DISPLAY has down now, one line, space-separated
# (XQueryKeymap through libX11; no X tool in Debian's minimal set reads it).
import ctypes
import ctypes.util
import sys

x11 = ctypes.CDLL(ctypes.util.find_library('X11'))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XQueryKeymap.argtypes = [ctypes.c_void_p, ctypes.c_char * 32]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x11.XOpenDisplay(None)
if not display:
    sys.exit('cannot open the display')
keys = (ctypes.c_char * 32)()
x11.XQueryKeymap(display, keys)
down = [code for code in range(256) if keys.raw[code // 8] >> (code % 8) & 1]
x11.XCloseDisplay(display)
print(' '.join(str(code) for code in down))
