#!/bin/bash
# Fails, listing file:line, when tracked text talks about the document this
# program was written from instead of about the program: that document's
# short and long name, numbered or named "Part" references, "the original"
# program. The patterns and samples below spell those names with a bracket
# or a split string, so this script never says them itself.
# Comments say why in this code base's own terms (protocol fact, RFC section,
# peer quirk); RFC and [MS-NLMP] section numbers are fine.
#
#   tools/dev/words-check.sh              check every tracked text file
#   tools/dev/words-check.sh --self-test  check the patterns on sample lines
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
self="tools/dev/words-check.sh"

# One alternative a line. Identifiers count too (a k- or m_-prefixed or
# camel-case name built on it), but not
# the system APIs that merely contain the letters (QDateTime::timeSpec,
# in_pktinfo::ipi_spec_dst) nor ordinary words (special, spectrum,
# specific, specified, respect, inspect).
patterns=(
  '(?i:\b[s]pecifications?\b)'
  '\b[Ss]pecs?\b'
  '(?<![A-Za-z0-9])[S]PECS?(?![A-Za-z0-9])'
  '(?<![A-Za-z0-9_])[s]pec(?=[A-Z0-9])'
  '\b(?:[kgs]|m_)?[S]pec(?=[A-Z0-9_]|\b)'
  '\bParts?\s+[0-9]+(?:\.[0-9]+)*'
  # A capitalised Part inside a sentence names a section: "(Part of start-up)".
  '(?<![.!?/#*] )(?<![.!?/#*]  )(?<!^)(?<!^ )(?<=[ (\x27"])Parts?\b(?!-)'
  # The program itself: "the original", but not "the original file".
  '(?i:\bthe original\b)(?!\s+(?:file|bytes|value|order|text|data|message|request|line|size)s?\b)'
)
regex="$(IFS='|'; echo "${patterns[*]}")"

if [[ "${1:-}" == --self-test ]]; then
  bad=(
    "// as the s""pecification says"
    "# see the s""pec for the rows"
    "const QByteArray kS""pecTargetInfo = hex(\"\");"
    "QByteArray s""pecNtlmChallenge()"
    "// Settings (Part of start-up), read once."
    "// Part 1.2: the standard checkup"
    "// exactly as in Parts 3 and 4"
    "// at midnight, as the conversion of the original does"
    "// The original program waits here."
    "set(S""PEC_FILE x)"
  )
  good=(
    "// special characters in the proxy user name"
    "// a spectrum of answers, specific to squid, as specified by the user"
    "QCOMPARE(time.timeSpec(), Qt::LocalTime);"
    "info.ipi_spec_dst.s_addr = htonl(destination);"
    "// RFC 7616 section 3.9.1, [MS-NLMP] 4.2.4.2.2"
    "// Part of the answer is read later."
    "   // Parts of the header come in one segment."
    "// respect the peer; inspect the reply"
    "// a failed save leaves the original file as it was"
    "// first part 2 bytes, second part 4 bytes"
  )
  status=0
  for line in "${bad[@]}"; do
    grep -qP "$regex" <<<"$line" || { echo "not caught: $line"; status=1; }
  done
  for line in "${good[@]}"; do
    if grep -qP "$regex" <<<"$line"; then echo "caught wrongly: $line"; status=1; fi
  done
  [[ $status -eq 0 ]] && echo "words check: ${#bad[@]} bad and ${#good[@]} good sample lines as expected"
  exit $status
fi

cd "$root"
# Text files only (-I); the fuzz seeds are bytes, not prose.
if hits=$(git grep -n -I -P "$regex" -- . ":!$self" ':!tests/fuzz/corpus'); then
  echo "$hits"
  echo "words check: the lines above talk about the source document or \"the original\" program;" \
    "say it in this program's own terms"
  exit 1
fi
echo "words check: clean"
