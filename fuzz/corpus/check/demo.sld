3; Pellomar demo script: flashes the sample image demo.bin into a unit.
;
; scripts/demo.sh runs it against the simulated unit. By hand:
;   pellomar-unit --port 3000 --flash-dir /tmp/flash
;   pellomar-run --tcp 127.0.0.1:3000 demo.sld      (from a folder holding demo.bin)
;
; A command line starts with an underscore and runs to the end of its line:
; everything after the command, a semicolon too, belongs to it. Remarks
; therefore stand on lines of their own, like these.
;
; Enter loader mode. The unit starts in its application (prompt #). _TC sends
; a carriage return and waits for the loader prompt >; when that does not
; come, it sends the loader-mode command (LOADR) and tries again.
_TC "^M"
;
; Ask which board answers, and go on only with the demo board. _CS and _CN
; run the rest of their line when the reply contains, or lacks, the text.
_QC "BOARD?"
_CS "DEMO BOARD" _DM "Demo board found: flashing demo.bin"
_CN "DEMO BOARD" _DM "This is not the demo board: nothing is flashed"
_CN "DEMO BOARD" _FI
;
; The upload chain: the file, its load address (the tool computes size and
; checksum here), and its version. _LD then sends a header line
; "LF 10000 <size> <checksum> 1.00" followed by the file's bytes.
; _LP 1 shortens the pause after the upload to one second: the simulated
; unit writes its flash at once (a real one may need the default 4 s).
_LF demo.bin
_LA 10000
_LV 1.00
_LP 1
_LD
;
; The unit shows its prompt again when it took the image.
_WP
_FI
