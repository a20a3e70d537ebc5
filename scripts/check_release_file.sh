#!/usr/bin/env bash
# Checks that a Linux launcher file can be published: it needs at start-up only
# the C library's own files and libgcc_s, asks for no glibc symbol version
# newer than 2.34 and none of the C++ runtime's (libstdc++ is linked in), and
# is stripped. Prints the release keys it trusts (or "no release key"), its
# size and its gzip size. Exits 1 naming every fault.
#
#   bash scripts/check_release_file.sh FILE
set -euo pipefail

file=${1:?usage: check_release_file.sh FILE}
max_glibc=2.34
allowed="libc.so.6 libm.so.6 ld-linux-x86-64.so.2 libpthread.so.0 libdl.so.2 libgcc_s.so.1"
faults=()

needed=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for library in $needed; do
  case " $allowed " in
    *" $library "*) ;;
    *) faults+=("needs $library at start-up") ;;
  esac
done
if readelf -lW "$file" | grep -q "Requesting program interpreter: /lib64/ld-linux-x86-64.so.2"; then :; else
  faults+=("its program interpreter is not /lib64/ld-linux-x86-64.so.2")
fi

# Every glibc symbol version the file asks for, with the symbol that asks.
highest=""
newer=()
while read -r version symbol; do
  if [ "$(printf '%s\n%s\n' "$version" "$max_glibc" | sort -V | tail -n 1)" != "$max_glibc" ]; then
    newer+=("$symbol@GLIBC_$version")
  fi
  if [ -z "$highest" ] || [ "$(printf '%s\n%s\n' "$version" "$highest" | sort -V | tail -n 1)" = "$version" ]; then
    highest=$version
  fi
done < <(objdump -T "$file" | sed -n -E 's/.*[( ]GLIBC_([0-9.]+)\)?[[:space:]]+([^[:space:]]+)$/\1 \2/p')
if [ ${#newer[@]} -gt 0 ]; then faults+=("asks for glibc versions newer than $max_glibc: ${newer[*]}"); fi
cxx=$(objdump -T "$file" | grep -o -E '(GLIBCXX|CXXABI)_[0-9.]+' | sort -u -V | tr '\n' ' ' || true)
if [ -n "$cxx" ]; then faults+=("asks for the C++ runtime's versions $cxx"); fi
if readelf -S "$file" | grep -q -E '\.symtab|\.debug_'; then faults+=("is not stripped"); fi

# The release keys the file trusts, read from its own start-up log line: a
# console run against a loopback address where nothing listens.
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
timeout 60 "$file" --headless --install-dir "$probe/root" --base-url http://127.0.0.1:9/downloads/ \
  </dev/null >/dev/null 2>&1 || true
trusts=$(sed -n -E 's/.* headless launcher v[0-9]+ in .*; (no release key|release keys? [0-9a-f, ]+)$/\1/p' \
  "$probe/root/launcher.log" 2>/dev/null | head -n 1)
if [ -z "$trusts" ]; then
  faults+=("its start-up log line does not say which release keys it trusts")
else
  echo "$file: trusts $trusts"
fi

if [ ${#faults[@]} -gt 0 ]; then
  for fault in "${faults[@]}"; do echo "$file: $fault" >&2; done
  exit 1
fi
size=$(stat -c %s "$file")
gzip_size=$(gzip -9 -c "$file" | wc -c)
echo "$file: $size bytes, $gzip_size gzipped; needs $(echo $needed | tr ' ' ','); highest glibc version ${highest:-none}"
