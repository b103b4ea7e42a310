; Flash the 300 KiB image demo.bin at 10000 and start the unit's application.
_TC "^M"
_LF demo.bin
_LA 10000
_LV 1.00
_LP 1
_LD
_WP
_SC "RUN"
