#!/usr/bin/env bash
# Builds a SQLite database with the sample tables from the tab-separated files in data/, for
# manifest-sqlite.toml. Usage: make_sqlite.sh [OUTPUT] (default: sample.sqlite beside this script).
# Prices and quantities are stored as INTEGER, the rest as TEXT; rows keep the files' order.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-$here/sample.sqlite}"
rm -f "$out"
sqlite3 -batch -bail "$out" <<SQL
CREATE TABLE item (item_cd TEXT PRIMARY KEY, item_name TEXT, category_cd TEXT, maker TEXT, price INTEGER);
CREATE TABLE category (category_cd TEXT PRIMARY KEY, category_name TEXT);
CREATE TABLE store (store_cd TEXT PRIMARY KEY, store_name TEXT, city TEXT);
CREATE TABLE stock (store_cd TEXT, item_cd TEXT, qty INTEGER, updated TEXT, PRIMARY KEY (store_cd, item_cd));
.mode tabs
.import --skip 1 "$here/data/item.tsv" item
.import --skip 1 "$here/data/category.tsv" category
.import --skip 1 "$here/data/store.tsv" store
.import --skip 1 "$here/data/stock.tsv" stock
SQL
echo "$out"
