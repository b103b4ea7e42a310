3_PC ">"
_LC "LF"
_LT 0
_SC "a^Mb"
_DY 2
_LF empty.bin
_LD
_LF a.bin
_LD
_LF missing.bin
_LA 1
_DM "done^M"
