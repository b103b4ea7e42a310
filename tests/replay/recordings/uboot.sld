; Load an image into U-Boot's memory as S-records and check it there, with
; the settings of uboot.ini (tests/replay/uboot-unit.sh starts that U-Boot):
;   pellomar-run --device /dev/pts/N --settings uboot.ini uboot.sld
; uboot.srec is pellomar-make-image --srec 40200000 uboot.srec 65536: the
; 64 KiB image whose CRC-32 is e3d7b07f, loaded at 40200000.
;
; A carriage return: U-Boot answers with its prompt "=> ".
_TC "^M"
;
; Go on only with U-Boot 2023.01.
_QC "version"
_CS "U-Boot 2023.01" _DM "U-Boot 2023.01 found: loading uboot.srec"
_CN "U-Boot 2023.01" _DM "This is not U-Boot 2023.01: nothing is loaded"
_CN "U-Boot 2023.01" _FI
;
; The header line starts U-Boot's loads (the settings' upload word is
; "loads #": the rest of the line is a comment to U-Boot), then the
; S-records go; loads answers with its prompt after their end record.
_LF uboot.srec
_LA 40200000
_LV 1.00
_LP 1
_LD
;
; U-Boot's CRC-32 of the 64 KiB at 40200000. Its own answer reads
; "crc32 for 40200000 ... 4020ffff ==> e3d7b07f", and the '>' of "==>"
; would end a query before the checksum came, so crc32 stores it at
; 40300000 and a query reads it from there byte by byte.
_SC "crc32 40200000 10000 40300000"
_QC "md.b 40300000 4"
_CS "40300000: e3 d7 b0 7f" _DM "CRC-32 e3d7b07f: the image is in U-Boot's memory"
_CN "40300000: e3 d7 b0 7f" _DM "Error! The CRC-32 of the image in U-Boot's memory is not e3d7b07f"
_FI
