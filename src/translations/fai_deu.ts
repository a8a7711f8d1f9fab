<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="de_DE">
<context>
    <name>FWebDesk</name>
    <message>
        <source>Veskor</source>
        <translation>Veskor</translation>
    </message>
    <message>
        <source>Zurück</source>
        <translation>Zurück</translation>
    </message>
    <message>
        <source>Vor</source>
        <translation>Vor</translation>
    </message>
    <message>
        <source>Startseite</source>
        <translation>Startseite</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Drucken</source>
        <translation>Drucken</translation>
    </message>
    <message>
        <source>Tab schließen</source>
        <translation>Tab schließen</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Login</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>Logout</translation>
    </message>
    <message>
        <source>Einstellungen</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>PIN ändern</source>
        <translation>PIN ändern</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Meine Karte</source>
        <translation>Meine Karte</translation>
    </message>
    <message>
        <source>Lesezeichen</source>
        <translation>Lesezeichen</translation>
    </message>
    <message>
        <source>Beenden</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>anzeigen</source>
        <translation>anzeigen</translation>
    </message>
    <message>
        <source>hinzufügen</source>
        <translation>hinzufügen</translation>
    </message>
    <message>
        <source>verwalten</source>
        <translation>verwalten</translation>
    </message>
    <message>
        <source>Adresse: </source>
        <translation>Adresse: </translation>
    </message>
    <message>
        <source>Fehler</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>Die Konfigurationsdatei wurde nicht gefunden</source>
        <translation>Die Konfigurationsdatei wurde nicht gefunden</translation>
    </message>
    <message>
        <source>Die Konfigurationsdatei hat ein ungültiges Format</source>
        <translation>Die Konfigurationsdatei hat ein ungültiges Format</translation>
    </message>
    <message>
        <source>Überprüfen Sie unter dem Menüpunkt "Einstellungen" 
ob Sie den richtigen Kartenleser gewählt haben.
Starten Sie das Programm gegebenenfalls neu</source>
        <translation>Überprüfen Sie unter dem Menüpunkt "Einstellungen" 
ob Sie den richtigen Kartenleser gewählt haben.
Starten Sie das Programm gegebenenfalls neu</translation>
    </message>
    <message>
        <source>Es wurde kein verfügbarer Chipkartenleser gefunden.
Schliessen Sie einen Leser an und installieren Sie gegebenenfalls die Treiber.</source>
        <translation>Es wurde kein verfügbarer Chipkartenleser gefunden.
Schliessen Sie einen Leser an und installieren Sie gegebenenfalls die Treiber.</translation>
    </message>
    <message>
        <source>Der ausgewählte Leser wurde nicht gefunden.
Bitte ändern Sie die Einstellungen.</source>
        <translation>Der ausgewählte Leser wurde nicht gefunden.
Bitte ändern Sie die Einstellungen.</translation>
    </message>
    <message>
        <source>Ausnahmefehler</source>
        <translation>Ausnahmefehler</translation>
    </message>
    <message>
        <source>Die Karte wird nicht unterstützt</source>
        <translation>Die Karte wird nicht unterstützt</translation>
    </message>
    <message>
        <source>Die Karte wurde nicht erkannt
Bitte prüfen Sie, ob die Karte richtig im Leser steckt</source>
        <translation>Die Karte wurde nicht erkannt
Bitte prüfen Sie, ob die Karte richtig im Leser steckt</translation>
    </message>
    <message>
        <source>Fehler beim Leser-/Kartenzugriff.</source>
        <translation>Fehler beim Leser-/Kartenzugriff.</translation>
    </message>
    <message>
        <source> FehlerNr.:</source>
        <translation> FehlerNr.:</translation>
    </message>
    <message>
        <source>Die Konfiguration wurde übernommen, konnte aber nicht gespeichert werden</source>
        <translation>Die Konfiguration wurde übernommen, konnte aber nicht gespeichert werden</translation>
    </message>
</context>
</TS>
