1; flash over Ethenet
_CN "^M"
_LF a.bin
_LA 5124
_LV ash over Ethenet
_TC "^M#
_LF a.bin
_LA 51LOADR_LP 1
_LD
_WP
