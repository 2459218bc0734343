import { quitApp } from "../api";
import { fireAndForget } from "../lib/fire";
import { BannerButton, BannerFrame, BannerText } from "./Banner";

/** Where nothing on the desktop shows the menu-bar item: what is missing, what brings it, and the menu's "Afslut". */
export function TrayBanner() {
  return (
    <BannerFrame>
      <BannerText>
        Skrivebordet har ingen <span className="font-medium">statusbakke</span>, så Vokaris ikon og menu vises ikke. I
        GNOME kommer de med udvidelsen AppIndicator; andre skriveborde skal have en systembakke eller et statusområde i
        panelet. Indtil da åbner Vokari dette vindue, når du starter det igen.
      </BannerText>
      <BannerButton onClick={() => fireAndForget(quitApp())}>Afslut</BannerButton>
    </BannerFrame>
  );
}
