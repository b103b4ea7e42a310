3_QC "¥ER?"
_COARD?"
_B ""
_LF a.bin
_LA_QC " 01 00
_LV 0||||||||||z||||||||||||||||||||||||
_LD
_WP
_FIO __D
