#!/usr/bin/env python3
"""Writes the SVG sources of the button pictures and renders them to PNG (rsvg-convert).

One look for every button: a dark rounded surface, a teal accent, a white line icon.
States: Normal (teal icon), Desabilitado (grey, flat), Selecionado (teal surface, white icon).
Run: python3 gerar.py [names]   (needs rsvg-convert from librsvg2-bin; the PNGs are committed)
With names, only those pictures are drawn again (the others keep their committed bytes).
"""
import os
import subprocess

AQUI = os.path.dirname(os.path.abspath(__file__))
FONTE = "DejaVu Sans"

ESTADOS = {
    "Normal": dict(fundo="#2d333b", borda="#444c56", icone="#2f9e8f", texto="#e8eaed"),
    "Desabilitado": dict(fundo="#262a30", borda="#30363d", icone="#5a626c", texto="#5a626c"),
    "Selecionado": dict(fundo="#2f9e8f", borda="#5fd4c3", icone="#ffffff", texto="#ffffff"),
}

# Icons drawn in a 100 x 100 box, as stroke/fill shapes in the colour {c}.
ICONES = {
    "musica": """
      <path d="M38 72 V26 L76 18 V64" fill="none" stroke="{c}" stroke-width="7" stroke-linejoin="round"/>
      <ellipse cx="29" cy="73" rx="11" ry="8.5" fill="{c}"/>
      <ellipse cx="67" cy="65" rx="11" ry="8.5" fill="{c}"/>""",
    "spot": """
      <path d="M22 42 H34 L66 24 V76 L34 58 H22 Z" fill="{c}" stroke="{c}" stroke-width="4" stroke-linejoin="round"/>
      <path d="M34 58 L40 78 H48 L44 60" fill="{c}"/>
      <path d="M75 38 Q83 50 75 62" fill="none" stroke="{c}" stroke-width="5" stroke-linecap="round"/>
      <path d="M82 30 Q95 50 82 70" fill="none" stroke="{c}" stroke-width="5" stroke-linecap="round"/>""",
    "sincronizar": """
      <path d="M78 44 A29 29 0 0 0 26 36" fill="none" stroke="{c}" stroke-width="8" stroke-linecap="round"/>
      <path d="M22 56 A29 29 0 0 0 74 64" fill="none" stroke="{c}" stroke-width="8" stroke-linecap="round"/>
      <path d="M15 24 L31 42 L36 20 Z" fill="{c}"/>
      <path d="M85 76 L69 58 L64 80 Z" fill="{c}"/>""",
    "coletanea": """
      <circle cx="64" cy="50" r="30" fill="none" stroke="{c}" stroke-width="6"/>
      <circle cx="80" cy="50" r="6" fill="{c}"/>
      <rect x="8" y="16" width="50" height="68" rx="5" fill="{f}" stroke="{c}" stroke-width="6"/>
      <path d="M20 66 H46" stroke="{c}" stroke-width="5" stroke-linecap="round"/>""",
    "agendamento": """
      <rect x="14" y="20" width="66" height="62" rx="7" fill="none" stroke="{c}" stroke-width="6"/>
      <path d="M14 38 H80" stroke="{c}" stroke-width="6"/>
      <path d="M30 12 V26 M64 12 V26" stroke="{c}" stroke-width="6" stroke-linecap="round"/>
      <circle cx="70" cy="70" r="20" fill="{f}" stroke="{c}" stroke-width="6"/>
      <path d="M70 59 V70 H79" fill="none" stroke="{c}" stroke-width="5" stroke-linecap="round"/>""",
    "configuracoes": """
      <g transform="translate(50 50)">
        <g fill="{c}">
          <rect x="-7" y="-40" width="14" height="16" rx="2"/>
          <rect x="-7" y="-40" width="14" height="16" rx="2" transform="rotate(45)"/>
          <rect x="-7" y="-40" width="14" height="16" rx="2" transform="rotate(90)"/>
          <rect x="-7" y="-40" width="14" height="16" rx="2" transform="rotate(135)"/>
          <rect x="-7" y="-40" width="14" height="16" rx="2" transform="rotate(180)"/>
          <rect x="-7" y="-40" width="14" height="16" rx="2" transform="rotate(225)"/>
          <rect x="-7" y="-40" width="14" height="16" rx="2" transform="rotate(270)"/>
          <rect x="-7" y="-40" width="14" height="16" rx="2" transform="rotate(315)"/>
        </g>
        <circle r="26" fill="{c}"/>
        <circle r="11" fill="{f}"/>
      </g>""",
    "trocar": """
      <path d="M18 34 H70" stroke="{c}" stroke-width="8" stroke-linecap="round"/>
      <path d="M62 20 L80 34 L62 48 Z" fill="{c}"/>
      <path d="M82 66 H30" stroke="{c}" stroke-width="8" stroke-linecap="round"/>
      <path d="M38 52 L20 66 L38 80 Z" fill="{c}"/>""",
    "baixar": """
      <path d="M50 14 V58" stroke="{c}" stroke-width="9" stroke-linecap="round"/>
      <path d="M28 44 L50 68 L72 44 Z" fill="{c}"/>
      <path d="M18 76 V86 H82 V76" fill="none" stroke="{c}" stroke-width="8" stroke-linecap="round" stroke-linejoin="round"/>""",
    "usuario": """
      <circle cx="50" cy="32" r="18" fill="{c}"/>
      <path d="M16 88 Q16 56 50 56 Q84 56 84 88 Z" fill="{c}"/>""",
    "senha": """
      <path d="M32 46 V32 A18 18 0 0 1 68 32 V46" fill="none" stroke="{c}" stroke-width="8"/>
      <rect x="20" y="44" width="60" height="44" rx="6" fill="{c}"/>
      <circle cx="50" cy="62" r="6" fill="{f}"/>
      <rect x="47" y="64" width="6" height="13" rx="2" fill="{f}"/>""",
    "entrar": """
      <path d="M44 16 H78 A6 6 0 0 1 84 22 V78 A6 6 0 0 1 78 84 H44" fill="none" stroke="{c}" stroke-width="8" stroke-linejoin="round"/>
      <path d="M14 50 H56" stroke="{c}" stroke-width="9" stroke-linecap="round"/>
      <path d="M44 32 L64 50 L44 68 Z" fill="{c}"/>""",
    "lixeira": """
      <path d="M18 26 H82" stroke="{c}" stroke-width="8" stroke-linecap="round"/>
      <path d="M40 26 V16 H60 V26" fill="none" stroke="{c}" stroke-width="7" stroke-linejoin="round"/>
      <path d="M26 34 L31 86 H69 L74 34 Z" fill="none" stroke="{c}" stroke-width="7" stroke-linejoin="round"/>
      <path d="M43 46 V74 M57 46 V74" stroke="{c}" stroke-width="6" stroke-linecap="round"/>""",
    "proxima": """
      <path d="M20 22 L54 50 L20 78 Z" fill="{c}"/>
      <path d="M48 22 L82 50 L48 78 Z" fill="{c}"/>
      <rect x="80" y="22" width="8" height="56" rx="2" fill="{c}"/>""",
}


def icone(nome, cor, fundo, x, y, lado):
    escala = lado / 100.0
    corpo = ICONES[nome].format(c=cor, f=fundo)
    return f'<g transform="translate({x:.1f} {y:.1f}) scale({escala:.4f})">{corpo}</g>'


def botao_redondo(nome, icone_nome, lado, estados=ESTADOS):
    for estado, e in estados.items():
        r = lado / 2
        svg = f"""<svg xmlns="http://www.w3.org/2000/svg" width="{lado}" height="{lado}" viewBox="0 0 {lado} {lado}">
  <rect width="{lado}" height="{lado}" fill="#1f2329"/>
  <circle cx="{r}" cy="{r}" r="{r - 2}" fill="{e['fundo']}" stroke="{e['borda']}" stroke-width="2"/>
  {icone(icone_nome, e['icone'], e['fundo'], lado * 0.22, lado * 0.22, lado * 0.56)}
</svg>"""
        yield (f"{nome}_{estado}" if len(estados) > 1 else nome), svg, lado, lado


def botao_largo(nomes, icone_nome, texto, largura, altura, alturas=None):
    for estado, e in ESTADOS.items():
        h = (alturas or {}).get(estado, altura)
        lado = h * 0.52
        tamanho_fonte = h * (0.19 if largura < 300 else 0.17)
        svg = f"""<svg xmlns="http://www.w3.org/2000/svg" width="{largura}" height="{h}" viewBox="0 0 {largura} {h}">
  <rect width="{largura}" height="{h}" fill="#1f2329"/>
  <rect x="3" y="3" width="{largura - 6}" height="{h - 6}" rx="{h * 0.16:.1f}" fill="{e['fundo']}" stroke="{e['borda']}" stroke-width="2"/>
  {icone(icone_nome, e['icone'], e['fundo'], h * 0.22, (h - lado) / 2, lado)}
  <text x="{h * 0.22 + lado + h * 0.16:.1f}" y="{h / 2:.1f}" dy="0.36em" font-family="{FONTE}" font-weight="bold"
        font-size="{tamanho_fonte:.1f}" fill="{e['texto']}" letter-spacing="0.5">{texto}</text>
</svg>"""
        yield nomes[estado], svg, largura, h


def status(nome, cor, barras_ativas):
    largura, altura = 36, 26
    barras = []
    for i in range(4):
        bh = 6 + i * 5
        cor_barra = cor if i < barras_ativas else "#444c56"
        barras.append(f'<rect x="{5 + i * 7}" y="{22 - bh}" width="5" height="{bh}" rx="1" fill="{cor_barra}"/>')
    risco = ""
    if barras_ativas == 0:
        risco = f'<path d="M6 5 L30 22" stroke="{cor}" stroke-width="3" stroke-linecap="round"/>'
    svg = f"""<svg xmlns="http://www.w3.org/2000/svg" width="{largura}" height="{altura}" viewBox="0 0 {largura} {altura}">
  <rect width="{largura}" height="{altura}" fill="#1f2329"/>
  {''.join(barras)}
  {risco}
</svg>"""
    yield nome, svg, largura, altura


def logo(nome, largura, altura, texto, subtitulo):
    lado = altura * 0.56
    cx = lado / 2 + 3
    tx = lado + 8
    svg = f"""<svg xmlns="http://www.w3.org/2000/svg" width="{largura}" height="{altura}" viewBox="0 0 {largura} {altura}">
  <rect width="{largura}" height="{altura}" fill="#1f2329"/>
  <circle cx="{cx:.1f}" cy="{altura / 2:.1f}" r="{lado / 2:.1f}" fill="#2f9e8f"/>
  {icone("musica", "#ffffff", "#2f9e8f", cx - lado * 0.3, altura / 2 - lado * 0.3, lado * 0.6)}
  <text x="{tx:.1f}" y="{altura * 0.50:.1f}" font-family="{FONTE}" font-weight="bold" font-size="{altura * 0.29:.1f}"
        fill="#e8eaed">{texto}</text>
  <text x="{tx:.1f}" y="{altura * 0.76:.1f}" font-family="{FONTE}" font-size="{altura * 0.17:.1f}"
        fill="#2f9e8f" letter-spacing="1.5">{subtitulo}</text>
</svg>"""
    yield nome, svg, largura, altura


def todos():
    yield from logo("LogoAmbiqa", 108, 53, "Ambiqa", "PLAYER")
    yield from logo("LogoFabricante", 108, 53, "ambiqa", "MÚSICA")
    yield from botao_redondo("BotaoMusica", "musica", 62)
    yield from botao_redondo("BotaoSpot", "spot", 62)
    yield from botao_largo({"Normal": "BotaoSincronizar_Normal", "Desabilitado": "BotalSincronizar_Desabilitado",
                            "Selecionado": "BotaoSincronizar_Selecionado"}, "sincronizar", "SINCRONIZAR", 335, 108)
    yield from botao_largo({s: f"Coletanea_{s}" for s in ESTADOS}, "coletanea", "COLETÂNEAS", 250, 82)
    yield from botao_largo({s: f"Agendamento_{s}" for s in ESTADOS}, "agendamento", "AGENDAMENTOS", 252, 82,
                           alturas={"Desabilitado": 83})
    yield from botao_largo({s: f"Configuracoes_{s}" for s in ESTADOS}, "configuracoes", "CONFIGURAÇÕES", 251, 82)
    yield from botao_redondo("BotaoProximaMusica", "proxima", 45)
    # Fixed pictures of the main window.
    yield from botao_redondo("TrocarMusica", "trocar", 45, {"Normal": ESTADOS["Normal"]})
    yield from botao_redondo("BaixandoMusicas", "baixar", 22, {"Normal": ESTADOS["Normal"]})
    yield from botao_redondo("ColetaneaIcone", "coletanea", 22, {"Normal": ESTADOS["Normal"]})
    # The compilation chooser's button that removes an association.
    yield from botao_redondo("Lixeira", "lixeira", 20, {"Normal": ESTADOS["Normal"]})
    # Pictures of the login window.
    yield from botao_redondo("Usuario", "usuario", 44, {"Normal": ESTADOS["Normal"]})
    yield from botao_redondo("Senha", "senha", 44, {"Normal": ESTADOS["Normal"]})
    yield from botao_largo({s: f"Entrar_{s}" for s in ESTADOS}, "entrar", "ENTRAR", 280, 80)
    yield from status("Online", "#3fb950", 4)
    yield from status("Offline", "#f85149", 0)


def escrever_qrc():
    nomes = sorted(f[:-4] for f in os.listdir(AQUI) if f.endswith(".png"))
    linhas = ["<RCC>", '    <qresource prefix="/">', '        <file alias="QBPlayer2">QBPlayer2.qss</file>',
              "    </qresource>",
              "    <!-- Pictures are stored under upper-case names and looked up without regard to case. -->",
              '    <qresource prefix="/imagens">']
    linhas += [f'        <file alias="{n.upper()}">imagens/{n}.png</file>' for n in nomes]
    linhas += ["    </qresource>", "</RCC>"]
    with open(os.path.join(AQUI, "..", "recursos.qrc"), "w", encoding="utf-8") as f:
        f.write("\n".join(linhas) + "\n")


def main():
    import sys
    nomes = set(sys.argv[1:])
    os.makedirs(os.path.join(AQUI, "svg"), exist_ok=True)
    for nome, svg, largura, altura in todos():
        if nomes and nome not in nomes:
            continue
        caminho_svg = os.path.join(AQUI, "svg", nome + ".svg")
        with open(caminho_svg, "w", encoding="utf-8") as f:
            f.write(svg)
        subprocess.run(["rsvg-convert", "-w", str(largura), "-h", str(altura), "-o",
                        os.path.join(AQUI, nome + ".png"), caminho_svg], check=True)
    escrever_qrc()


if __name__ == "__main__":
    main()
