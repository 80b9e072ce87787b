A session with the sample data set of examples/: publish, check, the query kinds, trace level,
inspect, a republish that switches every face, and remove.

Publish into a management key that holds nothing yet: both groups are new and go to face A.
$ kxshm publish --grace-ms 0 sample/manifest.toml
  table ITEM: added to group CATALOG
  table CATEGORY: added to group CATALOG
  table STORE: added to group STORES
  table STOCK: added to group STORES
  group CATALOG: face A current, 2 tables, 5119 of 12288 bytes (new)
  group STORES: face A current, 2 tables, 4194 of 12288 bytes (new)
  directory: face A current, 4 tables
  published 2 groups and 4 tables under key $KEY
! kxshm: publish: group CATALOG: written to face A (5119 bytes)
! kxshm: publish: group STORES: written to face A (4194 bytes)
! kxshm: publish: directory: switched to face A
$ kxshm check
  no problems: 2 groups, 4 faces, 4 tables, 8 patterns, 4 indexes checked

Indexed lookup, numeric range by scan, index plus a numeric filter, an or chain, two index keys,
a scan printed as data that publish reads back, and every record of a table.
$ kxshm query ITEM BY_CODE code=A0003
  ITEM_CD  ITEM_NAME    CATEGORY_CD  MAKER       PRICE
  A0003    万年筆 細字  PEN          青葉製作所  15000
! kxshm: query: rc=125 (1 row): rows matched; the result is the length of the result text
$ kxshm query ITEM BY_PRICE min=100 max=200
  ITEM_CD  ITEM_NAME            CATEGORY_CD  MAKER       PRICE
  A0001    ボールペン 黒 0.5mm  PEN          ミドリ文具  120
  A0002    ボールペン 赤 0.5mm  PEN          ミドリ文具  120
  B0001    大学ノート A5 罫線   NOTE         さくら紙工  180
  C0002    ダブルクリップ 中    CLIP         東和金属    150
  C0003    ホチキス針 No.10     CLIP         東和金属    110
! kxshm: query: rc=457 (5 rows): rows matched; the result is the length of the result text
$ kxshm query ITEM BY_CATEGORY_UNDER category=PEN below=1000
  ITEM_CD  ITEM_NAME            CATEGORY_CD  MAKER       PRICE
  A0001    ボールペン 黒 0.5mm  PEN          ミドリ文具  120
  A0002    ボールペン 赤 0.5mm  PEN          ミドリ文具  120
  A0004    シャープペン 0.3mm   PEN          青葉製作所  550
! kxshm: query: rc=291 (3 rows): rows matched; the result is the length of the result text
$ kxshm query ITEM BY_MAKER_OR_CATEGORY maker=東和金属 category=NOTE
  ITEM_CD  ITEM_NAME           CATEGORY_CD  MAKER       PRICE
  B0001    大学ノート A5 罫線  NOTE         さくら紙工  180
  B0002    方眼ノート B5       NOTE         さくら紙工  240
  B0003    手帳 2025年版       NOTE         青葉製作所  1800
  C0002    ダブルクリップ 中   CLIP         東和金属    150
  C0003    ホチキス針 No.10    CLIP         東和金属    110
  D0001    電卓 12桁           OA           東和金属    2480
  D0002    USBメモリ 32GB      OA           東和金属    1280
! kxshm: query: rc=623 (7 rows): rows matched; the result is the length of the result text
$ kxshm query STOCK BY_STORE_ITEM store=S002 item=A0001
  STORE_CD  ITEM_CD  QTY  UPDATED
  S002      A0001    80   2025-01-10
! kxshm: query: rc=59 (1 row): rows matched; the result is the length of the result text
$ kxshm query --tsv STOCK LOW_STOCK level=5
  STORE_CD	ITEM_CD	QTY	UPDATED
  S001	A0003	3	2025-01-08
  S002	A0002	0	2025-01-07
  S003	A0004	5	2025-01-06
  S004	A0003	1	2025-01-10
! kxshm: query: rc=149 (4 rows): rows matched; the result is the length of the result text
$ kxshm query STORE AllDataOutput
  STORE_CD  STORE_NAME  CITY
  S001      本店        東京
  S002      梅田店      大阪
  S003      栄店        名古屋
  S004      銀座店      東京
! kxshm: query: rc=253 (4 rows): rows matched; the result is the length of the result text

The exact bytes: fields padded with fill bytes (037), tabs between them.
$ kxshm query --raw CATEGORY BY_CODE code=OA | od -An -c
     C   A   T   E   G   O   R   Y   _   C   D  \t   C   A   T   E
     G   O   R   Y   _   N   A   M   E  \n   O   A 037 037  \t 344
   272 213 345 213 231 346 251 237 345 231 250 037 037 037 037 037
   037 037 037 037 037 037 037 037 037 037 037 037 037  \n
! kxshm: query: rc=62 (1 row): rows matched; the result is the length of the result text

No match, and the library's refusals.
$ kxshm query ITEM BY_CODE code=Z9999
  ITEM_CD  ITEM_NAME  CATEGORY_CD  MAKER  PRICE
! kxshm: query: rc=0: no row matched; the text is the header line alone
[1]
$ kxshm query ITEM BY_PRICE min=abc max=1
! kxshm: query: rc=-3: a numeric parameter is not a number
! kxshm: query: parameter min=abc is not a number; pattern BY_PRICE of table ITEM compares it with column PRICE as a number
[2]
$ kxshm query ITEM BY_PRICE min=1
! kxshm: query: rc=-4: a pattern parameter is missing, unplaceable or empty
! kxshm: query: pattern BY_PRICE of table ITEM needs parameter max (it takes min, max); give it as max=VALUE
[2]
$ kxshm query ITEM NO_SUCH_PATTERN
! kxshm: query: rc=-2: no access pattern of that name
! kxshm: query: table ITEM has no pattern NO_SUCH_PATTERN; its patterns are BY_CODE, BY_PRICE, BY_CATEGORY_UNDER, BY_MAKER_OR_CATEGORY, and AllDataOutput / AllDataOutput-back give every record
[2]
$ kxshm query NO_SUCH_TABLE AllDataOutput
! kxshm: query: rc=-12: table id not in the table directory
! kxshm: query: table NO_SUCH_TABLE is not in the table directory under key $KEY; its tables are ITEM, CATEGORY, STORE, STOCK
[2]

Pairs the pattern does not bind are named, and so is a repeated name: only its first pair counts.
$ kxshm query ITEM BY_CODE code=A0003 cdoe=A0004 code=B0001
  ITEM_CD  ITEM_NAME    CATEGORY_CD  MAKER       PRICE
  A0003    万年筆 細字  PEN          青葉製作所  15000
! kxshm: query: warning: pattern BY_CODE of table ITEM does not use cdoe=A0004; it takes code
! kxshm: query: warning: code=B0001 is not used: only the first code= counts
! kxshm: query: rc=125 (1 row): rows matched; the result is the length of the result text
$ kxshm query STORE AllDataOutput city=東京 --tsv
  STORE_CD	STORE_NAME	CITY
  S001	本店	東京
  S002	梅田店	大阪
  S003	栄店	名古屋
  S004	銀座店	東京
! kxshm: query: warning: AllDataOutput does not use city=東京; it takes no parameters
! kxshm: query: rc=253 (4 rows): rows matched; the result is the length of the result text
$ kxshm query ITEM BY_CODE code=
! kxshm: query: rc=-4: a pattern parameter is missing, unplaceable or empty
! kxshm: query: parameter code has an empty value, which pattern BY_CODE of table ITEM refuses
[2]

The face that is not current is still empty after the first publish.
$ kxshm query CATEGORY AllDataOutput-back
! kxshm: query: rc=-1: table id not defined in the data segment
! kxshm: query: table CATEGORY is not defined in face B of group CATALOG, the face that is not current, which AllDataOutput-back reads
[3]

$ kxshm trace-level
  trace level 0
$ kxshm trace-level 1
  trace level 1 (was 0)
The key as the library reads it: decimal, 0x hexadecimal or 0 octal.
$ KX_SHM1001_MEMORYID=$(printf 0x%x $KX_SHM1001_MEMORYID) kxshm trace-level
  trace level 1
$ kxshm inspect
  management segment: key $KEY, 661048 bytes, mode 0640, 0 attached
  trace level: 1
  directory: flag 1 (face A current), face A 4 entries, face B 0 entries
  group 0 CATALOG: flag 1 (face A current), length 12288
    face A: key $KEY+1, 12288 bytes, mode 0640, 0 attached
    face B: key $KEY+2, 12288 bytes, mode 0640, 0 attached
  group 1 STORES: flag 1 (face A current), length 12288
    face A: key $KEY+3, 12288 bytes, mode 0640, 0 attached
    face B: key $KEY+4, 12288 bytes, mode 0640, 0 attached
  directory face A (current): 4 entries
    ITEM                     CATALOG
    CATEGORY                 CATALOG
    STORE                    STORES
    STOCK                    STORES
  directory face B: 0 entries
  group CATALOG face A (current): 2 tables
    table ITEM (number 1): 5 columns, 78-byte records, 12 records
      columns: ITEM_CD 6, ITEM_NAME 40, CATEGORY_CD 4, MAKER 20, PRICE 8
      pattern BY_CODE: index at 3931, 12 rows of 18 bytes: ITEM_CD = ? [code]
      pattern BY_PRICE: scan: PRICE@ >= ? and PRICE@ <= ? [min max]
      pattern BY_CATEGORY_UNDER: index at 4147, 12 rows of 16 bytes: CATEGORY_CD = ? and PRICE@ < ? [category below]
      pattern BY_MAKER_OR_CATEGORY: scan: MAKER = ? or CATEGORY_CD = ? [maker category]
    table CATEGORY (number 2): 2 columns, 34-byte records, 4 records
      columns: CATEGORY_CD 4, CATEGORY_NAME 30
      pattern BY_CODE: index at 5055, 4 rows of 16 bytes: CATEGORY_CD = ? [code]
  group CATALOG face B: 0 tables
  group STORES face A (current): 2 tables
    table STORE (number 10): 3 columns, 54-byte records, 4 records
      columns: STORE_CD 4, STORE_NAME 30, CITY 20
      pattern BY_CITY: scan: CITY = ? [city]
    table STOCK (number 11): 4 columns, 26-byte records, 12 records
      columns: STORE_CD 4, ITEM_CD 6, QTY 6, UPDATED 10
      pattern BY_STORE_ITEM: index at 3930, 12 rows of 22 bytes: STORE_CD = ? and ITEM_CD = ? [store item]
      pattern LOW_STOCK: scan: QTY@ <= ? [level]
  group STORES face B: 0 tables

A second publish of the same data would change nothing and write nothing; with --force it writes
the other faces and switches to them; the old faces stay readable, and the trace level set above
stays (the sample manifest sets none).
$ kxshm publish --grace-ms 0 --dry-run sample/manifest.toml
  group CATALOG: 5119 bytes, unchanged: not rewritten
  group STORES: 4194 bytes, unchanged: not rewritten
  dry run: nothing written under key $KEY
$ kxshm publish --grace-ms 0 sample/manifest.toml
  group CATALOG: unchanged, not rewritten (face A stays current)
  group STORES: unchanged, not rewritten (face A stays current)
  directory: unchanged, 4 tables
  published 2 groups and 4 tables under key $KEY
The manifest can also come from standard input; its data paths are then relative to the current
directory.
$ cd sample && kxshm publish --grace-ms 0 --force - < manifest.toml
  group CATALOG: face B current, 2 tables, 5119 of 12288 bytes
  group STORES: face B current, 2 tables, 4194 of 12288 bytes
  directory: face B current, 4 tables
  published 2 groups and 4 tables under key $KEY
! kxshm: publish: group CATALOG: written to face B (5119 bytes)
! kxshm: publish: group STORES: written to face B (4194 bytes)
! kxshm: publish: group CATALOG: switched to face B
! kxshm: publish: group STORES: switched to face B
! kxshm: publish: directory: switched to face B
$ kxshm trace-level
  trace level 1
$ kxshm query CATEGORY AllDataOutput-back
  CATEGORY_CD  CATEGORY_NAME
  PEN          筆記具
  NOTE         ノート・手帳
  CLIP         クリップ・留め具
  OA           事務機器
! kxshm: query: rc=170 (4 rows): rows matched; the result is the length of the result text
$ kxshm check
  no problems: 2 groups, 4 faces, 8 tables, 16 patterns, 8 indexes checked

$ kxshm remove
  removed 5 segments of key $KEY
$ kxshm inspect
! kxshm: inspect: no management segment under key $KEY
[1]
$ kxshm query ITEM AllDataOutput
! kxshm: query: rc=-10: a shared-memory segment could not be attached
! kxshm: query: nothing is published under key $KEY; publish with 'kxshm publish MANIFEST', or name the key with --key or KX_SHM1001_MEMORYID
[1]

Usage errors.
$ kxshm
! kxshm: usage: A subcommand is required
! Run 'kxshm --help' for usage.
[2]
$ kxshm bogus
! kxshm: usage: unknown command bogus
! Run 'kxshm --help' for usage.
[2]
$ kxshm query ITEM
! kxshm: query: pattern is required
! Run 'kxshm query --help' for usage.
[2]
$ kxshm query ITEM BY_CODE code
! kxshm: query: parameter code is not NAME=VALUE
[2]
$ kxshm help check
  Validate what is published the way queries read it
  Usage: kxshm check [OPTIONS]
  
  Options:
    -h,--help                   Print this help message and exit
    --key TEXT                  Management key (default: $KX_SHM1001_MEMORYID, else 800000)
    --json                      Print one JSON document instead of text
  
  Exit status: 0 done (query: rows found), 1 nothing found (query: no match; check: problems),
  2 bad usage or bad input, 3 failure. Run 'kxshm help COMMAND' for the options of a command;
  man kxshm has the whole description.
$ kxshm help bogus
! kxshm: help: unknown command bogus; the commands are publish, query, inspect, check, remove, trace-level, export, help
[2]
$ kxshm publish --key 0 sample/manifest.toml
! kxshm: publish: --key is 0, the private key, which no other process can find
[2]
$ kxshm publish --mode 0999 sample/manifest.toml
! kxshm: publish: --mode must be octal permission bits such as 0640: 0999
[2]
$ KX_SHM1001_MEMORYID=12abc kxshm inspect
! kxshm: inspect: KX_SHM1001_MEMORYID is not a 32-bit key: 12abc
[2]
