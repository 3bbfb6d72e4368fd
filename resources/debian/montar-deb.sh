#!/bin/sh
# The Debian package of the appliance, around the signed update package of the build:
#   montar-deb.sh PACOTE INICIAR PLAYER CODIGO VERSAO SAIDA [dpkg-deb options...]
# PACOTE is the update package (installed into /var/lib/ambiqa by the maintainer scripts through
# the launcher), INICIAR the launcher (the service runs it), PLAYER the player binary the update
# package holds (only read, for the shared libraries it needs). Writes
# SAIDA/ambiqa_VERSAO_ARCH.deb and prints its path; on any error it writes nothing there.
set -eu

falha() { # <exit code> <message>
  echo "montar-deb.sh: $2" >&2
  exit "$1"
}

[ $# -ge 6 ] || falha 64 "uso: $0 PACOTE INICIAR PLAYER CODIGO VERSAO SAIDA [opções do dpkg-deb]"
for arquivo in "$1" "$2" "$3"; do
  [ -f "$arquivo" ] && [ -r "$arquivo" ] || falha 66 "não encontrado: $arquivo"
done
# Absolute paths: the dependencies are looked up from a folder of their own.
pacote=$(readlink -f "$1") iniciar=$(readlink -f "$2") player=$(readlink -f "$3") codigo=$4 versao=$5 saida=$6
shift 6
for programa in "$iniciar" "$player"; do
  [ "$(head -c 4 "$programa" | tail -c 3)" = ELF ] || falha 65 "não é um programa (ELF): $programa"
done
case "$codigo" in
  '' | *[!0-9]* | 0) falha 64 "código de versão inválido: $codigo" ;;
esac
dpkg --validate-version "$versao" 2>/dev/null || falha 64 "versão inválida para um pacote Debian: $versao"
aqui=$(cd "$(dirname "$0")" && pwd)
arquitetura=$(dpkg --print-architecture)
trabalho=$(mktemp -d)
trap 'rm -rf "$trabalho"' EXIT
raiz=$trabalho/raiz

install -d "$raiz/DEBIAN" "$raiz/usr/bin" "$raiz/usr/lib/ambiqa/pacotes" "$raiz/lib/systemd/system" \
  "$raiz/usr/share/applications" "$raiz/usr/share/icons/hicolor/scalable/apps" "$raiz/usr/share/doc/ambiqa" \
  "$raiz/etc/default" "$raiz/usr/share/man/man1" "$raiz/usr/share/lintian/overrides"
install -m 0755 "$aqui/ambiqa" "$raiz/usr/bin/ambiqa"
gzip -9n <"$aqui/ambiqa.1" >"$raiz/usr/share/man/man1/ambiqa.1.gz"
chmod 0644 "$raiz/usr/share/man/man1/ambiqa.1.gz"
install -m 0755 "$iniciar" "$raiz/usr/lib/ambiqa/ambiqa-iniciar"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$raiz/usr/lib/ambiqa/ambiqa-iniciar"
install -m 0644 "$pacote" "$raiz/usr/lib/ambiqa/pacotes/ambiqa-$codigo.tar.gz"
install -m 0644 "$aqui/ambiqa.service" "$raiz/lib/systemd/system/ambiqa.service"
install -m 0644 "$aqui/ambiqa.desktop" "$raiz/usr/share/applications/ambiqa.desktop"
install -m 0644 "$aqui/../imagens/svg/BotaoMusica_Normal.svg" "$raiz/usr/share/icons/hicolor/scalable/apps/ambiqa.svg"
# The login lives here: readable by root only (systemd reads it before it drops to the user).
install -m 0600 "$aqui/ambiqa.default" "$raiz/etc/default/ambiqa"
install -m 0644 "$aqui/copyright" "$aqui/LEIAME.site" "$raiz/usr/share/doc/ambiqa/"
install -m 0644 "$aqui/lintian-overrides" "$raiz/usr/share/lintian/overrides/ambiqa"
data=$(date -R -u ${SOURCE_DATE_EPOCH:+-d @$SOURCE_DATE_EPOCH})
printf 'ambiqa (%s) stable; urgency=medium\n\n  * Versão %s do player (código %s).\n\n -- Ambiqa <suporte@ambiqa.com.br>  %s\n' \
  "$versao" "$versao" "$codigo" "$data" | gzip -9n >"$raiz/usr/share/doc/ambiqa/changelog.gz"
chmod 0644 "$raiz/usr/share/doc/ambiqa/changelog.gz"

for script in postinst prerm postrm; do
  sed "s/@CODIGO@/$codigo/g" "$aqui/$script" >"$raiz/DEBIAN/$script"
  chmod 0755 "$raiz/DEBIAN/$script"
done
echo /etc/default/ambiqa >"$raiz/DEBIAN/conffiles"

# The shared libraries of both programs, as the distribution's packages provide them.
mkdir -p "$trabalho/debian"
printf 'Source: ambiqa\n\nPackage: ambiqa\nArchitecture: any\n' >"$trabalho/debian/control"
# Its warnings (binaries outside their package folder) are expected; a failure is not.
dependencias=$(cd "$trabalho" && dpkg-shlibdeps -O -e"$raiz/usr/lib/ambiqa/ambiqa-iniciar" -e"$player" 2>"$trabalho/shlibdeps.err") ||
  falha 1 "dpkg-shlibdeps: $(grep -v "should already be installed" "$trabalho/shlibdeps.err")"
bibliotecas=$(printf "%s\n" "$dependencias" | sed -n "s/^shlibs:Depends=//p")
[ -n "$bibliotecas" ] || falha 1 "dpkg-shlibdeps não achou as bibliotecas de $player"
tamanho=$(du -sk --exclude=DEBIAN "$raiz" | cut -f1)
cat >"$raiz/DEBIAN/control" <<CONTROLE
Package: ambiqa
Version: $versao
Architecture: $arquitetura
Maintainer: Ambiqa <suporte@ambiqa.com.br>
Installed-Size: $tamanho
Depends: $bibliotecas, adduser, init-system-helpers (>= 1.54)
Recommends: qt6-qpa-plugins
Section: sound
Priority: optional
Description: música ambiente para estabelecimentos, sem atendimento
 O player de um site: entra no serviço Ambiqa, sincroniza a programação
 musical e os spots numa cópia local cifrada e toca dela, também sem rede.
 .
 Instala o serviço ambiqa (sem janela, pelo systemd), o iniciador que o
 mantém tocando e volta à versão anterior quando uma nova não toca, e uma
 entrada de menu para os sites que usam uma área de trabalho.
CONTROLE

# What debsums checks an installed copy against (the conffile has its own record).
(cd "$raiz" && find . -path ./DEBIAN -prune -o -path ./etc -prune -o -type f -printf "%P\0" | LC_ALL=C sort -z |
  xargs -0r md5sum) >"$raiz/DEBIAN/md5sums"
chmod 0644 "$raiz/DEBIAN/md5sums"

# Written under another name and renamed: SAIDA never holds half a package.
mkdir -p "$saida"
nome="ambiqa_${versao}_${arquitetura}.deb"
novo="$saida/.$nome.$$"
trap 'rm -rf "$trabalho" "$novo"' EXIT
# gzip: nearly all of it is the update package, compressed already; xz would take long for nothing.
dpkg-deb --root-owner-group -Zgzip "$@" --build "$raiz" "$novo" >/dev/null
mv -f "$novo" "$saida/$nome"
echo "$saida/$nome"
