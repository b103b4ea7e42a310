2_QC "VER?"
_CE "PELLOMAR-UNIT 1.0" _DM "same"
_CN "X" _SC "RUN"
_DQ "Go on?"
_DO _DM "yes"
_DC _FI
_QC "NOPE?"
_CS "" _DY 3
