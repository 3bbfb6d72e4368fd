#!/bin/sh
# The Debian package of the appliance, around the signed update package of the build:
#   montar-deb.sh PACOTE INICIAR PLAYER CODIGO VERSAO SAIDA [dpkg-deb options...]
# PACOTE is the update package (installed into /var/lib/ambiqa by the maintainer scripts through
# the launcher), INICIAR the launcher (the service runs it), PLAYER the player binary the update
# package holds (only read, for the shared libraries it needs). Writes
# SAIDA/ambiqa_VERSAO_ARCH.deb and prints its path.
set -eu

[ $# -ge 6 ] || { echo "uso: $0 PACOTE INICIAR PLAYER CODIGO VERSAO SAIDA [opções do dpkg-deb]" >&2; exit 64; }
pacote=$1 iniciar=$2 player=$3 codigo=$4 versao=$5 saida=$6
shift 6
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
bibliotecas=$(cd "$trabalho" && dpkg-shlibdeps -O -e"$raiz/usr/lib/ambiqa/ambiqa-iniciar" -e"$(readlink -f "$player")" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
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

mkdir -p "$saida"
arquivo="$saida/ambiqa_${versao}_${arquitetura}.deb"
dpkg-deb --root-owner-group "$@" --build "$raiz" "$arquivo" >/dev/null
echo "$arquivo"
