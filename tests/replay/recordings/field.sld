; What a production line runs: enter loader mode, make sure it is the demo
; board, flash the 300 KiB image with its header, wait for the prompt and
; start the application. The unit at the bench lost its link during the
; upload: the transcript of that run is field-failure.log.
_TC "^M"
_QC "BOARD?"
_CS "DEMO BOARD" _DM "Demo board found: flashing demo.bin"
_CN "DEMO BOARD" _DM "This is not the demo board: nothing is flashed"
_CN "DEMO BOARD" _FI
_LF demo.bin
_LA 10000
_LV 1.00
_LP 1
_LD
_WP
_SC "RUN"
_FI
