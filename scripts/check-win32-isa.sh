#!/usr/bin/env bash
# The 32-bit Windows build must run on a processor with integer SSE and no
# SSE2. Disassembles the given executables and modules and fails when a
# function outside the SSE2 and AVX2 kernels uses anything beyond SSE: an
# xmm instruction outside SSE's own set, a ymm register, or an SSE2 fence
# or store.
set -euo pipefail
objdump=i686-w64-mingw32-objdump
sse='movaps|movups|movss|movlps|movhps|movlhps|movhlps|movmskps|movntps|addps|addss|subps|subss|mulps|mulss'
sse+='|divps|divss|rcpps|rcpss|sqrtps|sqrtss|rsqrtps|rsqrtss|maxps|maxss|minps|minss|cmp[a-z]*ps|cmp[a-z]*ss'
sse+='|comiss|ucomiss|andps|andnps|orps|xorps|shufps|unpcklps|unpckhps|cvtpi2ps|cvtps2pi|cvttps2pi|cvtsi2ssl?'
sse+='|cvtss2si|cvttss2si'
status=0
for file in "$@"; do
  found=$("$objdump" -d -C --no-show-raw-insn "$file" | awk -v sse="^($sse)\$" '
    /^[0-9a-f]+ <.*>:$/ { fn = $0; sub(/^[0-9a-f]+ /, "", fn); next }
    {
      line = $0; sub(/^[^\t]*\t/, "", line)
      split(line, word, /[ \t]+/); op = word[1]
      beyond = (line ~ /%ymm|%zmm/) || (line ~ /%xmm/ && op !~ sse) || (op ~ /^(lfence|mfence|clflush|movnti)$/)
      # Section labels such as <.gcc_except_table> and the linker'"'"'s
      # auto-import labels (<_fu12___ZSt4cerr>) mark data, not code.
      if (beyond && fn !~ /^<(\.|_fu[0-9]+___)/ && tolower(fn) !~ /(sse2|avx2)/ && ++n <= 20) print fn ": " line
    }')
  if [ -n "$found" ]; then
    echo "check-win32-isa: $file uses more than integer SSE outside the SSE2 and AVX2 kernels:" >&2
    echo "$found" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "check-win32-isa: $# files ask for no more than integer SSE outside the SSE2 and AVX2 kernels"
exit $status
